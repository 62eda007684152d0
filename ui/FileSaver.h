// Writing a file so that it replaces the old one only once it is whole: the
// bytes go to a temporary file beside it, which is renamed over it at the
// end. On any failure the old file stays as it was, the temporary file is
// gone before the error is told, and the error gives the system's reason.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumo {

// Replaces the file at `path` with `bytes`. Throws TFileError (Platform.h),
// naming the file and the system's reason, on failure. A folder, device or
// FIFO is never replaced; a symbolic link's target is.
void SaveWholeFile(const std::filesystem::path &path, std::string_view bytes);

// The same for bytes written in parts: the file replaces the old one only
// at Commit. Destroyed before that (a failure, a cancel), nothing is left of
// it and the old file stays.
class TFileSaver {
 public:
  explicit TFileSaver(const std::filesystem::path &path);
  ~TFileSaver();
  TFileSaver(const TFileSaver &) = delete;
  TFileSaver &operator=(const TFileSaver &) = delete;
  void Write(std::string_view bytes);
  void Commit();

 private:
  // Removes the temporary file, then throws with the system's reason.
  [[noreturn]] void Fail(int error);
  [[noreturn]] void Fail(const char *reason);
  void Discard();
  std::filesystem::path m_path;    // as the user named it
  std::filesystem::path m_target;  // the file replaced: a link's target
  std::filesystem::path m_temp;    // empty once gone
  int m_fd = -1;
};

}  // namespace vellumo
