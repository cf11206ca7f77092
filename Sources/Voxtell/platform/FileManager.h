#pragma once

#include <QString>

namespace voxtell {

// Opens a folder in the desktop's file manager: the freedesktop FileManager1 interface on the
// session bus (ShowFolders), else the desktop's default handler for folders. Returns at once;
// main thread. (Files are shown selected through `FileReveal`.)
namespace FileManager {

void showFolder(const QString& folder);

}  // namespace FileManager
}  // namespace voxtell
