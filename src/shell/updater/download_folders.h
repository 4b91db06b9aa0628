#pragma once
// The private folders that downloads go into, one per download. A panel holds a lock on each of
// its folders for as long as it uses it; the kernel drops the lock when the panel ends, however
// it ends, so a later panel can tell the leftovers of ended panels from the folders of one that
// still runs (in whatever PID namespace it runs).

#include <expected>
#include <filesystem>
#include <string>

namespace tessivane::updater {

// A folder and the lock that marks it as in use; move-only. Dropping it releases the lock and
// leaves the folder; remove() takes the folder too.
class DownloadFolder {
 public:
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&& other) noexcept;
  DownloadFolder(const DownloadFolder&) = delete;
  DownloadFolder& operator=(const DownloadFolder&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }
  void remove();

 private:
  friend std::expected<DownloadFolder, std::string> make_download_folder(const std::filesystem::path& root);
  DownloadFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}
  std::filesystem::path path_;
  int lock_ = -1;
};

// The folder downloads go into: `root`, or the system's temporary folder when it is empty.
std::expected<std::filesystem::path, std::string> download_root(const std::filesystem::path& root);

// A fresh folder in `root` that only this user can enter, so nobody else can swap the file
// between its signature check and its start. A failure is the full error text.
std::expected<DownloadFolder, std::string> make_download_folder(const std::filesystem::path& root);

// Removes the download folders in `root` that no running panel holds: those that ended panels
// left (killed in the middle of a download, ended before their cleanup ran, or gone after
// starting an installer). Only this user's own folders are touched. Failures are silent: the
// next start tries again.
void remove_ended_download_folders(const std::filesystem::path& root);

}  // namespace tessivane::updater
