#pragma once

#include <QCommandLineOption>

// The options of trovetool. Each function builds its option once, with its
// description translated at that moment, and hands out copies.
namespace Options
{
QCommandLineOption hash();
QCommandLineOption global();
QCommandLineOption type();
QCommandLineOption install();
QCommandLineOption show();
QCommandLineOption upgrade();
QCommandLineOption list();
QCommandLineOption listTypes();
QCommandLineOption remove();
QCommandLineOption packageRoot();
QCommandLineOption generateIndex();
QCommandLineOption removeIndex();
QCommandLineOption appstream();
QCommandLineOption appstreamOutput();
QCommandLineOption lint();
QCommandLineOption pack();
QCommandLineOption packOutput();
QCommandLineOption force();
QCommandLineOption json();
QCommandLineOption allTypes();
QCommandLineOption noSync();

//! Every option above, in the order in which --help lists them.
QList<QCommandLineOption> all();
} // namespace Options
