#pragma once

#include <QString>

namespace voxtell {

// Shows folders and files in the desktop's file manager: the freedesktop FileManager1
// interface on the session bus (ShowFolders, ShowItems: the file selected), else the folder
// opened through the desktop's default handler. Returns at once; main thread.
namespace FileManager {

void showFolder(const QString& folder);
// The file selected in its folder.
void showItem(const QString& file);

}  // namespace FileManager
}  // namespace voxtell
