#pragma once
// Sub-commands of vdy-cli. Each takes the arguments after its name and returns the exit status.
#include <QByteArray>
#include <QStringList>

namespace cli {
// The synopsis of every form of a command, as its wrong calls print it after "vdy-cli ".
QByteArray usageOf(const char* name);
} // namespace cli

int cmdDbInfo(const QStringList& args);
int cmdDbDump(const QStringList& args);
int cmdWmfInfo(const QStringList& args);
int cmdWmfRender(const QStringList& args);
// Whether wmf-render needs fonts (a Gui application): only when the file draws text.
bool wmfRenderNeedsGui(const QStringList& args);
int cmdList(const QStringList& args);
int cmdSelect(const QStringList& args);
int cmdExplain(const QStringList& args);
int cmdChart(const QStringList& args);
int cmdAnalogs(const QStringList& args);
int cmdDatasheet(const QStringList& args);
int cmdOffer(const QStringList& args);
// project import|show|datasheets: a building's schedule as one project.
int cmdProject(const QStringList& args);
// Only the datasheets draw text.
bool projectNeedsGui(const QStringList& args);
