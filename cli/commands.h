#pragma once
// Sub-commands of vdy-cli. Each takes the arguments after its name and returns the exit status.
// The ones that draw (wmf-*, chart, datasheet, project datasheets) are built into
// vdy-cli-draw only, so that vdy-cli does not link the Gui library.
#include <QByteArray>
#include <QStringList>

namespace cli {
// The synopsis of every form of a command, as its wrong calls print it after "vdy-cli ".
QByteArray usageOf(const char* name);
// A command that the running program does not make (vdy-cli hands the drawing ones over to
// vdy-cli-draw, which makes nothing else): says so and returns the status of a bad call.
int notHere(const QByteArray& command);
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
// project import|show|offer: a building's schedule as one project.
int cmdProject(const QStringList& args);
// project datasheets (the drawing program's part of `project`).
int cmdProjectDatasheets(const QStringList& args);
