#pragma once

#include <QIcon>

#include <filesystem>
#include <functional>

namespace quendel::ui {

// What the interface asks of the desktop itself: opening a folder in the file manager and the icon it shows
// for a file. Tests replace the opener.
namespace Workspace {
void open(const std::filesystem::path& path);
// Replaces the opener (empty: the desktop's own); gives back the one it replaced.
std::function<void(const std::filesystem::path&)> setOpener(std::function<void(const std::filesystem::path&)> opener);
// Shows a file or folder in the file manager with that one item selected (through the file manager's own
// interface on the session bus), else opens the folder that holds it.
void reveal(const std::filesystem::path& path);
// Replaces the revealer (empty: the desktop's own); gives back the one it replaced.
std::function<void(const std::filesystem::path&)> setRevealer(std::function<void(const std::filesystem::path&)> revealer);
// The file manager's icon for the item at the path; a generic one for a path that does not exist.
QIcon iconForFile(const std::filesystem::path& path);
// The path with the user's home folder at its start written "~".
std::string abbreviatingWithTilde(const std::filesystem::path& path);
}  // namespace Workspace

}  // namespace quendel::ui
