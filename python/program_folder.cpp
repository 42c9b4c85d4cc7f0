#include "program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

// Set per module by CMake: the module's folder in the build tree, the
// programs' folder in the build tree, and the programs' folder of an install
// relative to the module's installed folder (absolute when the install
// folders were given as absolute paths).
#ifndef SKOTULA_BUILD_MODULE_FOLDER
#error "SKOTULA_BUILD_MODULE_FOLDER is set by python/CMakeLists.txt"
#endif

namespace python {

namespace {

QString joined(const QString& folder, const QString& relative)
{
    if (QDir::isAbsolutePath(relative))
        return QDir::cleanPath(relative);
    return QDir::cleanPath(folder + u'/' + relative);
}

} // namespace

QString programFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&programFolder), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const QString moduleFolder = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
    if (moduleFolder.isEmpty())
        return {};
    const QString buildFolder = QDir(QStringLiteral(SKOTULA_BUILD_MODULE_FOLDER)).canonicalPath();
    const QString programs = !buildFolder.isEmpty() && moduleFolder == buildFolder
                                 ? joined(moduleFolder, QStringLiteral(SKOTULA_BUILD_PROGRAM_FOLDER))
                                 : joined(moduleFolder, QStringLiteral(SKOTULA_INSTALL_PROGRAM_FOLDER));
    // As skotula-measure names its own folder: without links, where it
    // exists.
    const QString canonical = QDir(programs).canonicalPath();
    return canonical.isEmpty() ? programs : canonical;
}

} // namespace python
