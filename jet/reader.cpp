#include "jet/jet.h"
