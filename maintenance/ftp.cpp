/*
 * Runs FTP sessions for TFtp over libcurl: one multi handle keeps the control connection between
 * requests, while a single easy handle is reset and set up again for each request. Open must
 * succeed before ChangeDirectory, SendFile or ReceiveFile; the remote folder lives in cwd_ and
 * changes only after a request on it succeeds. Perform drives each request, calls OnIdle between
 * rounds and applies the time limit, while the Impl callbacks move bytes between curl and a local
 * file descriptor. Fail records each outcome in fault_ and fault_text_, and busy_ refuses a second
 * operation while one runs.
 */
#include "maintenance/ftp.h"
#include "maintenance/zip_fs.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace tornel::maintenance {

namespace {

using Clock = std::chrono::steady_clock;

// How long one wait on the sockets lasts before OnIdle runs again.
constexpr int kPollMs = 25;

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init must run before any handle is made; call_once runs it once per process even
  // when TFtp objects are built on several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A host name or address literal: letters, digits, ".", "-", "_" and, for
// IPv6, ":" (then written in brackets). Anything else could change what the
// URL means.
bool ValidHost(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A remote file or folder name: not empty, no "/", no control characters.
bool ValidName(const std::string& n) {
  // "." and ".." would step out of the folder inside the URL; ChangeDirectory handles ".." itself
  // before it reaches this check.
  if (n.empty() || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

FtpFault FaultOf(CURLcode rc) {
  // Gives coarse categories only: Open turns everything except kTimeout into kConnect,
  // ChangeDirectory turns kRemoteFile into kRemoteFolder, and the transfers let their own flags
  // take precedence.
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return FtpFault::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return FtpFault::kConnect;
    case CURLE_REMOTE_ACCESS_DENIED: return FtpFault::kRemoteFolder;
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
      return FtpFault::kRemoteFile;
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
      return FtpFault::kLocalFile;
    default: return FtpFault::kTransfer;
  }
}

}  // namespace

const char* FtpFaultName(FtpFault f) {
  switch (f) {
    case FtpFault::kNone: return "none";
    case FtpFault::kNoServer: return "no server configured";
    case FtpFault::kConnect: return "connect";
    case FtpFault::kTimeout: return "timeout";
    case FtpFault::kNotOpen: return "not open";
    case FtpFault::kRemoteFolder: return "remote folder";
    case FtpFault::kRemoteFile: return "remote file";
    case FtpFault::kLocalFile: return "local file";
    case FtpFault::kTooLarge: return "too large";
    case FtpFault::kTransfer: return "transfer";
    case FtpFault::kBusy: return "busy";
  }
  return "?";
}

// One curl multi handle holding one easy handle: the multi keeps the
// control connection between operations.
struct TFtp::Impl {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  // State of the running operation, read by the callbacks.
  TFtp* owner = nullptr;
  // The local file of the running transfer, or -1 outside one; a max_bytes of 0 means no limit.
  int fd = -1;
  uint64_t max_bytes = 0;
  uint64_t received = 0;
  bool too_large = false;
  bool local_failed = false;
  curl_off_t last_done = -1;
  Clock::time_point last_progress;

  ~Impl() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
    }
    if (multi) curl_multi_cleanup(multi);
  }

  static size_t Write(char* p, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t bytes = size * n;
    self->received += bytes;
    // Bytes are counted before the check, so the chunk that crosses the limit is not written: with
    // max_bytes 100, 60 bytes received and a chunk of 50, 110 > 100 sets too_large. Returning 0
    // makes curl stop with a write error, and the flags tell ReceiveFile which cause it was.
    if (self->max_bytes > 0 && self->received > self->max_bytes) {
      self->too_large = true;
      return 0;
    }
    if (!zipfs::WriteAll(self->fd, p, bytes)) {
      self->local_failed = true;
      return 0;
    }
    return bytes;
  }

  static size_t Read(char* p, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    for (;;) {
      ssize_t r = ::read(self->fd, p, size * n);
      // A read cut short by a signal is tried again; 0 at end of file ends the upload.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        self->local_failed = true;
        return CURL_READFUNC_ABORT;
      }
      return static_cast<size_t>(r);
    }
  }

  static int Progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Impl*>(user);
    curl_off_t done = dlnow + ulnow;
    if (done != self->last_done) {
      self->last_done = done;
      // The time of the last change is the point from which Perform measures a transfer's time
      // limit.
      self->last_progress = Clock::now();
      if (self->owner->OnProgress)
        self->owner->OnProgress(static_cast<uint64_t>(done), static_cast<uint64_t>(dltotal + ultotal));
    }
    return 0;
  }
};

TFtp::TFtp() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->owner = this;
  impl_->multi = curl_multi_init();
  impl_->easy = curl_easy_init();
}

TFtp::~TFtp() { Close(); }

bool TFtp::Fail(FtpFault f, const std::string& text) {
  fault_ = f;
  fault_text_ = text;
  return false;
}

bool TFtp::Ready() {
  // busy_ is set while Perform runs, which is when OnIdle and OnProgress are called; an operation
  // started from them is refused here.
  if (busy_) return Fail(FtpFault::kBusy, "another operation is running");
  if (!impl_->multi || !impl_->easy) return Fail(FtpFault::kConnect, "the transfer library could not start");
  return true;
}

namespace {

std::string BaseUrl(const TFtp& ftp) {
  // A host containing ':' is treated as an IPv6 literal and put in brackets, as a URL needs; the
  // trailing "/" lets paths be appended directly.
  std::string host = ftp.Host.find(':') != std::string::npos ? "[" + ftp.Host + "]" : ftp.Host;
  return "ftp://" + host + ":" + std::to_string(ftp.Port) + "/";
}

std::string Escape(CURL* easy, const std::string& s) {
  // Percent-encodes the name so that characters such as space, '%', '?' or '#' stay part of the
  // name; a failed escape gives an empty string.
  char* e = curl_easy_escape(easy, s.data(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

}  // namespace

// The options every request carries; `path` is below the login folder,
// already escaped.
static void SetCommon(TFtp& ftp, TFtp::Impl& im, const std::string& path) {
  CURL* e = im.easy;
  // The reset clears every option of the previous request (upload, body-less, callbacks), so each
  // operation sets everything it needs again.
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, (BaseUrl(ftp) + path).c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
  std::string user = ftp.User.empty() ? "anonymous" : ftp.User;
  std::string password = ftp.Password;
  if (password.empty() && (user == "anonymous" || user == "ftp")) password = "tornel@";
  curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  long timeout_ms = ftp.Timeout > 0 ? ftp.Timeout : 1;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // The response limit is in whole seconds, rounded up: 1500 ms -> 2 s. A Timeout of 0 or less
  // becomes 1 ms here.
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeout_ms + 999) / 1000);
  if (!ftp.Passive) curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
  if (!ftp.CaFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ftp.CaFile.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, im.error);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &TFtp::Impl::Progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &im);
  im.error[0] = '\0';
  im.fd = -1;
  im.max_bytes = 0;
  im.received = 0;
  im.too_large = false;
  im.local_failed = false;
  im.last_done = -1;
}

// Runs the request set up on the easy handle until it ends or its time
// limit passes: for Open the whole request, for a transfer the time since
// the last byte moved.
static CURLcode Perform(TFtp& ftp, TFtp::Impl& im, bool whole_request) {
  Clock::time_point start = Clock::now();
  im.last_progress = start;
  CURLcode result = CURLE_OK;
  // The easy handle is added for this request and removed at the end, so the next request can add
  // it again.
  if (curl_multi_add_handle(im.multi, im.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  bool timed_out = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(im.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) break;
    if (ftp.OnIdle) ftp.OnIdle();
    // For a transfer the limit runs from the last byte moved: with a Timeout of 10000, an upload
    // lasting minutes goes on as long as bytes move at least every ten seconds.
    Clock::time_point from = whole_request ? start : im.last_progress;
    if (Clock::now() - from > std::chrono::milliseconds(ftp.Timeout)) {
      timed_out = true;
      break;
    }
    curl_multi_poll(im.multi, nullptr, 0, kPollMs, nullptr);
  }
  int left = 0;
  bool done = false;
  while (CURLMsg* m = curl_multi_info_read(im.multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == im.easy) {
      result = m->data.result;
      done = true;
    }
  }
  curl_multi_remove_handle(im.multi, im.easy);
  if (timed_out) return CURLE_OPERATION_TIMEDOUT;
  // Ending with no done message and no error still counts as a failure.
  if (!done && result == CURLE_OK) result = CURLE_RECV_ERROR;
  return result;
}

bool TFtp::Open() {
  if (!Ready()) return false;
  active_ = false;
  cwd_.clear();
  fault_ = FtpFault::kNone;
  fault_text_.clear();
  if (Host.empty()) return Fail(FtpFault::kNoServer, "no FTP server is configured");
  if (!ValidHost(Host)) return Fail(FtpFault::kConnect, "not a host name: " + Host);
  busy_ = true;
  SetCommon(*this, *impl_, "");
  // A body-less request on the login folder checks the connection and the login without
  // transferring anything.
  curl_easy_setopt(impl_->easy, CURLOPT_NOBODY, 1L);
  CURLcode rc = Perform(*this, *impl_, /*whole_request=*/true);
  busy_ = false;
  if (rc != CURLE_OK) {
    FtpFault f = FaultOf(rc);
    if (f != FtpFault::kTimeout) f = FtpFault::kConnect;
    return Fail(f, impl_->error[0] ? impl_->error : curl_easy_strerror(rc));
  }
  active_ = true;
  return true;
}

void TFtp::Close() {
  active_ = false;
  cwd_.clear();
  // The state is cleared even when busy; in that case the multi handle is kept, since Perform is
  // still using it.
  if (busy_ || !impl_->multi) return;
  // A new multi handle drops the cached control connection (curl says
  // QUIT as it closes it).
  curl_multi_cleanup(impl_->multi);
  impl_->multi = curl_multi_init();
}

bool TFtp::ChangeDirectory(const std::string& dir) {
  if (!Ready()) return false;
  if (!active_) return Fail(FtpFault::kNotOpen, "not connected");
  std::string next;
  // cwd_ is the escaped path below the login folder, ending in "/", or empty for the login folder
  // itself.
  if (dir == "/") {
    next.clear();
  } else if (dir == "..") {
    next = cwd_;
    // Drops the last folder: "a/b/" -> "a/b" -> "a/", and "a/" -> ""; at the login folder, ".."
    // stays there.
    if (!next.empty()) next.pop_back();
    size_t slash = next.rfind('/');
    next = slash == std::string::npos ? "" : next.substr(0, slash + 1);
  } else if (ValidName(dir)) {
    next = cwd_ + Escape(impl_->easy, dir) + "/";
  } else {
    return Fail(FtpFault::kRemoteFolder, "not a folder name: " + dir);
  }
  busy_ = true;
  SetCommon(*this, *impl_, next);
  // The request on the folder URL must succeed before cwd_ changes; on failure cwd_ stays as it
  // was.
  curl_easy_setopt(impl_->easy, CURLOPT_NOBODY, 1L);
  CURLcode rc = Perform(*this, *impl_, /*whole_request=*/true);
  busy_ = false;
  if (rc != CURLE_OK) {
    FtpFault f = FaultOf(rc);
    if (f == FtpFault::kRemoteFile) f = FtpFault::kRemoteFolder;
    return Fail(f, impl_->error[0] ? impl_->error : curl_easy_strerror(rc));
  }
  cwd_ = next;
  fault_ = FtpFault::kNone;
  return true;
}

bool TFtp::SendFile(const std::string& local_path, const std::string& remote_name) {
  if (!Ready()) return false;
  if (!active_) return Fail(FtpFault::kNotOpen, "not connected");
  std::string name = remote_name;
  if (name.empty()) {
    size_t slash = local_path.rfind('/');
    name = slash == std::string::npos ? local_path : local_path.substr(slash + 1);
  }
  if (!ValidName(name)) return Fail(FtpFault::kRemoteFile, "not a file name: " + name);
  int fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // Only a regular file is sent; its size from fstat is announced to curl and checked afterwards.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return Fail(FtpFault::kLocalFile, "cannot read " + local_path);
  }
  busy_ = true;
  SetCommon(*this, *impl_, cwd_ + Escape(impl_->easy, name));
  impl_->fd = fd;
  CURL* e = impl_->easy;
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::Read);
  curl_easy_setopt(e, CURLOPT_READDATA, impl_.get());
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  CURLcode rc = Perform(*this, *impl_, /*whole_request=*/false);
  ::close(fd);
  impl_->fd = -1;
  busy_ = false;
  if (rc != CURLE_OK) {
    // A local read failure takes precedence over the code curl reports for the abort.
    FtpFault f = impl_->local_failed ? FtpFault::kLocalFile : FaultOf(rc);
    return Fail(f, impl_->error[0] ? impl_->error : curl_easy_strerror(rc));
  }
  // The server said it stored the file; check that all of it went.
  curl_off_t sent = -1;
  curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &sent);
  // A file that shrank after fstat would end the upload early, with fewer bytes than announced.
  if (sent != static_cast<curl_off_t>(st.st_size))
    return Fail(FtpFault::kTransfer, "sent " + std::to_string(sent) + " of " + std::to_string(st.st_size) + " bytes");
  fault_ = FtpFault::kNone;
  return true;
}

bool TFtp::ReceiveFile(const std::string& remote_name, const std::string& local_path, uint64_t max_bytes) {
  if (!Ready()) return false;
  if (!active_) return Fail(FtpFault::kNotOpen, "not connected");
  if (!ValidName(remote_name)) return Fail(FtpFault::kRemoteFile, "not a file name: " + remote_name);
  // O_NOFOLLOW refuses a symbolic link as the last part of local_path; an existing file is
  // truncated, and a new one gets mode 0600.
  int fd = ::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(FtpFault::kLocalFile, "cannot write " + local_path);
  busy_ = true;
  SetCommon(*this, *impl_, cwd_ + Escape(impl_->easy, remote_name));
  impl_->fd = fd;
  impl_->max_bytes = max_bytes;
  CURL* e = impl_->easy;
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::Write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, impl_.get());
  CURLcode rc = Perform(*this, *impl_, /*whole_request=*/false);
  // The close result is checked as well, since a write error may show only there.
  bool closed = ::close(fd) == 0;
  impl_->fd = -1;
  busy_ = false;
  if (rc != CURLE_OK || !closed) {
    ::unlink(local_path.c_str());
    // Causes are taken in this order: the size limit first, then a local write or close failure,
    // then curl's code.
    FtpFault f = impl_->too_large     ? FtpFault::kTooLarge
                 : impl_->local_failed || !closed ? FtpFault::kLocalFile
                                                  : FaultOf(rc);
    if (rc == CURLE_OK) return Fail(f, "cannot write " + local_path);
    return Fail(f, impl_->error[0] ? impl_->error : curl_easy_strerror(rc));
  }
  fault_ = FtpFault::kNone;
  return true;
}

}  // namespace tornel::maintenance
