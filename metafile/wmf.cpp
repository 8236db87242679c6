#include "metafile/wmf.h"
