// TFtp: the FTP client of the program update and the error upload, on
// libcurl.
//
//   ftp.Host = "ftp.example.com"; ftp.User = "anonymous";
//   if (ftp.Open()) { ftp.ChangeDirectory("incoming"); ftp.SendFile(path, name); }
//   ftp.Close();
//
// Every operation runs on the calling thread through a curl multi handle
// and returns when it is done; while it waits on the network it calls
// OnIdle (the program passes ui::ProcessMessages, so the windows repaint).
// Busy() is true meanwhile. One control connection is opened by Open()
// and used by every later operation until Close().
//
// Time limits (Timeout, milliseconds): Open gives up when connecting and
// logging in take longer; a transfer gives up when no byte moved for that
// long. A fault then reads kTimeout.
//
// TLS is used when the server offers it (AUTH TLS), and its certificate is
// then verified against the system's certificate authorities, or those of
// CaFile; a server without TLS is spoken to in plain FTP.
//
// Remote paths: ChangeDirectory takes one folder name below the current
// remote folder ("incoming"), ".." for the folder above, or "/" for the
// folder the login starts in. File names are taken as they are (no "/").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tornel::maintenance {

enum class FtpFault : uint8_t {
  kNone,
  kNoServer,      // Host is empty: no server is configured
  kConnect,       // the server could not be reached or refused the login
  kTimeout,       // the server did not answer within Timeout
  kNotOpen,       // an operation other than Open without an open connection
  kRemoteFolder,  // the remote folder does not exist or may not be entered
  kRemoteFile,    // the remote file does not exist or may not be read/written
  kLocalFile,     // the local file could not be read or written
  kTooLarge,      // a download passed its size limit
  kTransfer,      // the transfer broke off or the server refused it
  kBusy,          // called from OnIdle while another operation runs
};

// Short English name of a fault for logs ("timeout").
const char* FtpFaultName(FtpFault f);

class TFtp {
 public:
  TFtp();
  ~TFtp();  // closes the connection
  TFtp(const TFtp&) = delete;
  TFtp& operator=(const TFtp&) = delete;

  std::string Host;
  int Port = 21;
  std::string User;      // empty: "anonymous"
  std::string Password;  // empty with an empty or anonymous User: an anonymous password
  bool Passive = true;
  int Timeout = 30000;   // milliseconds (see the top of this file)
  std::string CaFile;    // PEM certificates to trust instead of the system's

  // Called every few tens of milliseconds while an operation waits.
  std::function<void()> OnIdle;
  // Called as bytes move: done so far, total (0 when unknown).
  std::function<void(uint64_t done, uint64_t total)> OnProgress;

  bool Active() const { return active_; }
  bool Busy() const { return busy_; }

  // Connects and logs in. False (Active() stays false) with the fault set.
  bool Open();
  void Close();

  // Enters a folder (see Remote paths). False when it cannot be entered;
  // the current folder stays.
  bool ChangeDirectory(const std::string& dir);

  // Uploads the local file into the current remote folder as `remote_name`
  // (empty: the local file's name). True only when the server confirmed
  // that it received every byte.
  bool SendFile(const std::string& local_path, const std::string& remote_name = "");

  // Downloads `remote_name` from the current remote folder to `local_path`
  // (created or replaced, mode 0600). With `max_bytes` > 0 a longer file is
  // refused (kTooLarge). On failure the local file is removed.
  bool ReceiveFile(const std::string& remote_name, const std::string& local_path, uint64_t max_bytes = 0);

  FtpFault fault() const { return fault_; }
  // The library's description of the last failure (English), for logs.
  const std::string& fault_text() const { return fault_text_; }

  struct Impl;

 private:
  bool Ready();
  bool Fail(FtpFault f, const std::string& text);

  std::unique_ptr<Impl> impl_;
  std::string cwd_;  // remote folder below the login folder: "" or "a/b/"
  bool active_ = false;
  bool busy_ = false;
  FtpFault fault_ = FtpFault::kNone;
  std::string fault_text_;
};

}  // namespace tornel::maintenance
