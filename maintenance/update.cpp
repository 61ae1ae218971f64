#include "maintenance/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "app/callstack.h"
#include "app/ini.h"
#include "app/locked_file.h"
#include "app/program.h"
#include "app/shared.h"
#include "data/schema.h"
#include "maintenance/signature.h"
#include "maintenance/zip.h"
#include "maintenance/zip_fs.h"
#include "runtime/error.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "storage/rdd.h"
#include "ui/component.h"
#include "ui/dialogs.h"

namespace tornel::maintenance {

namespace fs = std::filesystem;
using runtime::Value;

namespace {

constexpr char kCrLf[] = "\r\n";
// A signature file is 64 bytes; anything much longer is not one.
constexpr uint64_t kMaxSignatureBytes = 4096;

// The texts are written here in UTF-8 and shown in Windows-1250.
std::string Cp(std::string_view utf8) {
  std::string out;
  if (!runtime::Utf8ToCp1250(utf8, &out)) return std::string(utf8);
  return out;
}

std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += kCrLf;
    out += l;
  }
  return Cp(out);
}

std::string InDir(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool ReadAll(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// Writes `bytes` to a new file `path` (mode `mode`), flushed; an existing
// file is not replaced. False (nothing left behind) on failure.
bool WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = zipfs::WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// Replaces `path` by a file holding `bytes`: written beside it and renamed
// over it, so a failure leaves the old file whole.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  struct stat st;
  mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = zipfs::WriteAll(fd, bytes.data(), bytes.size()) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// "YYYYMMDD_HHMMSS" of the local time `t`.
std::string Stamp(time_t t) {
  struct tm lt;
  localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &lt);
  return buf;
}

// stem + ext, or stem + "-2" + ext, "-3", ... : the first name not taken.
std::string FreeName(const std::string& dir, const std::string& stem, const std::string& ext) {
  std::string name = stem + ext;
  for (int n = 2; Exists(InDir(dir, name)); ++n) name = stem + "-" + std::to_string(n) + ext;
  return name;
}

// INI Program/Verzija without ".", " ", "(" and ")".
std::string VersionTag() {
  std::string v = app::READINI("Program", "Verzija", Value::Character("0.00")).AsString();
  std::erase_if(v, [](char c) { return c == '.' || c == ' ' || c == '(' || c == ')'; });
  return v;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A private temporary folder (mode 0700), removed with its contents.
struct TempFolder {
  std::string path;
  TempFolder() {
    std::error_code ec;
    fs::path parent = fs::temp_directory_path(ec);
    if (ec) parent = "/tmp";
    std::string tmpl = (parent / "tornel-errors-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl;  // mode 0700: ours alone
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

void Pump() { ui::ProcessMessages(); }

// A file the settings name: a path as it is, a bare name in the program's
// folder.
std::string InProgramDir(const std::string& file) {
  return file.find('/') != std::string::npos ? file : InDir(app::ProgramDir(), file);
}

void PrepareFtp(TFtp& ftp, const FtpSettings& s, int wait_ms) {
  ftp.Host = s.server;
  ftp.Port = s.port;
  ftp.User = s.user;
  ftp.Password = s.password;
  ftp.Timeout = wait_ms;
  if (!s.ca_file.empty()) ftp.CaFile = InProgramDir(s.ca_file);
  ftp.OnIdle = Pump;
}

// The modeless wait notice of the program's message window.
class WaitNotice {
 public:
  explicit WaitNotice(std::string_view utf8) { app::MSGDLG(Cp(utf8), /*buttons=*/0, /*seconds=*/0, /*modeless=*/true); }
  ~WaitNotice() { Close(); }
  void Close() {
    if (open_) app::MSGDLG("");
    open_ = false;
  }

 private:
  bool open_ = true;
};

}  // namespace

FtpSettings ReadFtpSettings() {
  FtpSettings s;
  s.server = app::READINI("FTP", "Server", Value::Character("")).AsString();
  double port = app::READINI("FTP", "Port", Value::Numeric(21)).AsNumber();
  s.port = port >= 1 && port <= 65535 ? static_cast<int>(port) : 21;
  s.user = app::READINI("FTP", "Korisnik", Value::Character("anonymous")).AsString();
  s.password = app::READINI("FTP", "Lozinka", Value::Character("")).AsString();
  s.public_key_file = app::READINI("FTP", "JavniKljuc", Value::Character("")).AsString();
  s.ca_file = app::READINI("FTP", "Sertifikat", Value::Character("")).AsString();
  return s;
}

bool IsExecutableForThisMachine(const std::string& bytes) {
  // e_ident: magic, class (1: 32-bit, 2: 64-bit), byte order, version;
  // e_type at 16 (2 executable, 3 position-independent); e_machine at 18.
  static const std::string self = [] {
    std::string head;
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char buf[20];
      if (::read(fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) head.assign(buf, sizeof buf);
      ::close(fd);
    }
    return head;
  }();
  if (self.size() < 20 || bytes.size() < 64) return false;
  if (bytes.compare(0, 4, "\x7f" "ELF") != 0 || bytes[6] != 1) return false;
  if (bytes[4] != self[4] || bytes[5] != self[5]) return false;        // class, byte order
  if (bytes.compare(18, 2, self, 18, 2) != 0) return false;             // machine
  bool little = bytes[5] == 1;
  int type = little ? static_cast<unsigned char>(bytes[16]) | static_cast<unsigned char>(bytes[17]) << 8
                    : static_cast<unsigned char>(bytes[17]) | static_cast<unsigned char>(bytes[16]) << 8;
  return type == 2 || type == 3;
}

std::string DatedErrorName(time_t t, const std::string& ext) {
  std::string version = app::kVersion;
  std::replace(version.begin(), version.end(), '.', '_');
  return std::string("Error-") + app::kProgramName + "-" + version + "-" + Stamp(t) + ext;
}

// ---------------------------------------------------------------- update

namespace {

std::string ConnectionMessage(const FtpSettings& s) {
  std::string first = Cp("Nije uspelo povezivanje sa serverom ") + s.server;
  std::string second = Cp("Proverite internet vezu i pokušajte ponovo kasnije.");
  if (s.server.empty())
    return first + kCrLf + Cp("Adresa servera nije podešena (odeljak [FTP] u fajlu ") + BaseName(app::IniFile()) +
           ")." + kCrLf + second;
  return first + kCrLf + second;
}

std::string InstallFailedMessage(std::string_view reason) {
  return Lines({"Nije uspela instalacija nove verzije programa", std::string(reason), "Pokušajte ponovo kasnije."});
}

// Deletes "update_<base>" and "update_<base>.*" (earlier downloads and
// their temporary files) from the program's folder.
void RemoveStaleDownloads(const std::string& dir, const std::string& local) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == local || name.rfind(local + ".", 0) == 0) names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names) {
    std::string path = InDir(dir, name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
  }
}

// A new empty temporary file "<prefix>.XXXXXX"; "" when none can be made.
std::string NewTempFile(const std::string& prefix) {
  std::string path = prefix + ".XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return "";
  ::close(fd);
  return path;
}

// The update key: the PEM file the INI file names, or the compiled-in key.
bool UpdateKey(const FtpSettings& s, std::string* pem, std::string* file) {
  if (s.public_key_file.empty()) {
    *pem = kUpdatePublicKeyPem;
    return true;
  }
  *file = InProgramDir(s.public_key_file);
  return ReadAll(*file, pem) && IsEd25519PublicKey(*pem);
}

// Copies `from` to the new file `to` with `mode`.
bool CopyNew(const std::string& from, const std::string& to, mode_t mode) {
  std::string bytes;
  return ReadAll(from, &bytes) && WriteNewFile(to, bytes, mode);
}

// Step 4: the backups in Undo, then the download renamed over the program.
// On failure everything is put back as it was.
bool Install(const std::string& download, std::string* why) {
  const std::string program = app::ProgramFile();
  const std::string dir = app::ProgramDir();
  const std::string base = BaseName(program);
  const std::string ver = VersionTag();
  struct stat st;
  if (stat(program.c_str(), &st) != 0) {
    *why = "the program file " + program + " is missing";
    return false;
  }
  const std::string undo = InDir(dir, "Undo");
  if (::mkdir(undo.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = "cannot create " + undo;
    return false;
  }
  const std::string backup = InDir(undo, base + "." + ver);
  std::string dated;
  if (Exists(backup)) {
    dated = InDir(undo, FreeName(undo, base + "_" + Stamp(time(nullptr)), "." + ver));
    if (::rename(backup.c_str(), dated.c_str()) != 0) {
      *why = "cannot rename " + backup;
      return false;
    }
  }
  auto undo_backups = [&] {
    ::unlink(backup.c_str());
    if (!dated.empty()) ::rename(dated.c_str(), backup.c_str());
  };
  // A second name for the program file keeps its bytes whatever happens to
  // the first; a copy where the file system has no links.
  if (::link(program.c_str(), backup.c_str()) != 0 && !CopyNew(program, backup, st.st_mode & 0777)) {
    *why = "cannot keep the program in " + backup;
    if (!dated.empty()) ::rename(dated.c_str(), backup.c_str());
    return false;
  }
  int fd = ::open(download.c_str(), O_RDONLY | O_CLOEXEC);
  bool ready = fd >= 0 && fchmod(fd, st.st_mode & 0777) == 0 && fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!ready || ::rename(download.c_str(), program.c_str()) != 0) {
    *why = "cannot replace " + program + ": " + std::strerror(errno);
    undo_backups();
    return false;
  }
  SyncDir(undo);
  SyncDir(dir);
  return true;
}

UpdateResult Finish(UpdateOutcome outcome, std::string detail, const std::string& message) {
  if (!message.empty()) app::MSGDLG(message);
  return UpdateResult{outcome, std::move(detail)};
}

}  // namespace

UpdateResult PREUZMIPROGRAM(const UpdateOptions& options) {
  ROUTINE("PREUZMIPROGRAM");
  static bool running = false;
  if (running) return UpdateResult{UpdateOutcome::kBusy, "an update is already running"};
  running = true;
  struct Reset {
    ~Reset() { running = false; }
  } reset;

  const std::string dir = app::ProgramDir();
  const std::string base = BaseName(app::ProgramFile());
  const std::string remote = "update_" + Lower(base);
  const std::string local = "update_" + base;
  const FtpSettings settings = ReadFtpSettings();

  app::MSGDLG(Lines({"Pokrenuli ste preuzimanje nove verzije programa.",
                     "Pre nego što nastavite sa procedurom preuzimanja",
                     "OBEZBEDITE da se svi korisnici odjave iz programa."}));

  std::string pem, key_file;
  if (!UpdateKey(settings, &pem, &key_file))
    return Finish(UpdateOutcome::kBadKey, "unusable key file " + key_file,
                  Lines({"Nije uspela instalacija nove verzije programa",
                         "Ključ za proveru nove verzije nije ispravan (" + runtime::Cp1250ToUtf8(key_file) + ").",
                         "Obratite se administratoru programa."}));

  RemoveStaleDownloads(dir, local);

  TFtp ftp;
  PrepareFtp(ftp, settings, options.wait_ms);
  {
    WaitNotice wait("Pristupanje serveru u toku. Molim sačekajte...");
    ftp.Open();
  }
  if (!ftp.Active())
    return Finish(UpdateOutcome::kNoConnection, ftp.fault_text(), ConnectionMessage(settings));

  std::string download, signature;
  {
    WaitNotice wait("Preuzimanje nove verzije. Molim sačekajte...");
    download = NewTempFile(InDir(dir, local));
    if (download.empty()) {
      wait.Close();
      return Finish(UpdateOutcome::kLocalFailure, "cannot create a file in " + dir,
                    InstallFailedMessage("Program ne može da upiše fajl u folder programa."));
    }
    if (!ftp.ReceiveFile(remote, download, options.max_bytes)) {
      wait.Close();
      FtpFault f = ftp.fault();
      if (f == FtpFault::kTooLarge)
        return Finish(UpdateOutcome::kTooLarge, ftp.fault_text(),
                      InstallFailedMessage("Fajl nove verzije na serveru je veći od " +
                                           std::to_string(options.max_bytes >> 20) + " MB."));
      if (f == FtpFault::kLocalFile)
        return Finish(UpdateOutcome::kLocalFailure, ftp.fault_text(),
                      InstallFailedMessage("Program ne može da upiše fajl u folder programa."));
      if (f == FtpFault::kRemoteFile)
        return Finish(UpdateOutcome::kNotOnServer, ftp.fault_text(),
                      ConnectionMessage(settings) + kCrLf + Cp("Nova verzija programa nije pronađena na serveru."));
      return Finish(UpdateOutcome::kNoConnection, ftp.fault_text(), ConnectionMessage(settings));
    }
    std::string sig_file = NewTempFile(InDir(dir, local + ".sig"));
    bool got = !sig_file.empty() && ftp.ReceiveFile(remote + ".sig", sig_file, kMaxSignatureBytes) &&
               ReadAll(sig_file, &signature);
    if (!sig_file.empty()) ::unlink(sig_file.c_str());
    if (!got || signature.size() != kSignatureSize) {
      ::unlink(download.c_str());
      wait.Close();
      return Finish(UpdateOutcome::kNoSignature, got ? "the signature is not 64 bytes" : ftp.fault_text(),
                    InstallFailedMessage("Na serveru nema ispravnog potpisa nove verzije programa."));
    }
  }
  ftp.Close();

  WaitNotice wait("Instalacija nove verzije. Molim sačekajte...");
  std::string bytes;
  UpdateOutcome outcome = UpdateOutcome::kInstalled;
  std::string detail, reason;
  if (!ReadAll(download, &bytes)) {
    outcome = UpdateOutcome::kLocalFailure;
    detail = "cannot read " + download;
    reason = "Program ne može da pročita preuzeti fajl.";
  } else if (!VerifyEd25519(pem, bytes, signature)) {
    outcome = UpdateOutcome::kBadSignature;
    detail = "the signature does not verify";
    reason = "Potpis nije ispravan: preuzeti fajl je oštećen ili ne potiče od proizvođača programa.";
  } else if (!IsExecutableForThisMachine(bytes)) {
    outcome = UpdateOutcome::kNotExecutable;
    detail = "not an executable for this machine";
    reason = "Preuzeti fajl nije program za ovaj računar.";
  } else if (!Install(download, &detail)) {
    outcome = UpdateOutcome::kLocalFailure;
    reason = "Program ne može da zameni programski fajl u folderu programa.";
  }
  wait.Close();
  if (outcome != UpdateOutcome::kInstalled) {
    ::unlink(download.c_str());
    return Finish(outcome, detail, InstallFailedMessage(reason));
  }
  return Finish(UpdateOutcome::kInstalled, "",
                Lines({"Uspešno je instalirana nova verzija programa.", "Potrebno je ponovo pokrenuti program."}));
}

// ---------------------------------------------------------------- upload

namespace {

// How long a file another running copy holds (a crash report being written,
// an archive being sent) is waited for.
constexpr int kLockWaitMs = 10000;

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The company's name from Data/Firma.dbf, opened shared under the alias
// FrmDb; "" when there is none. A table that cannot be read is skipped: an
// error reported here would end the program and replace the very log that
// is waiting to be sent.
std::string CompanyName() {
  const std::string file = std::string(data::kDataDir) + "/Firma.dbf";
  if (!Exists(file)) return "";
  runtime::ScopedErrorHandler quiet([](runtime::Error& e) {
    return e.can_default() ? runtime::ErrorAction::kDefault : runtime::ErrorAction::kAbort;
  });
  std::string name;
  bool opened = false;
  try {
    opened = storage::DBUSEAREA(/*new_area=*/true, "", file, "FrmDb", /*shared=*/true, /*read_only=*/true);
    if (opened) {
      storage::DBGOTOP();
      int pos = storage::FIELDPOS("NAZIV");
      if (pos > 0 && !storage::EOF_()) name = Trim(storage::FIELDGET(pos).AsString());
    }
  } catch (const runtime::FatalError&) {
  }
  try {
    if (opened) storage::DBCLOSEAREA();
  } catch (const runtime::FatalError&) {
  }
  return name;
}

// Adds two line breaks and "FrmDb - " + the company's name to the log,
// once: a log that already carries the line is left as it is.
void AddCompany(const std::string& log) {
  std::string text;
  if (!ReadAll(log, &text) || text.find("\r\nFrmDb - ") != std::string::npos) return;
  std::string name = CompanyName();
  if (name.empty()) return;
  ReplaceFile(log, text + kCrLf + kCrLf + "FrmDb - " + name + kCrLf);
}

// Is `name` a dated error log ("Error-....txt")?
bool IsDatedLog(const std::string& name) {
  return name.size() > 10 && name.rfind("Error-", 0) == 0 && name.compare(name.size() - 4, 4, ".txt") == 0;
}

// The dated error logs beside the program, in name order: the one just
// claimed and any an earlier start left when it could neither send nor
// archive them.
std::vector<std::string> DatedLogs(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      struct stat st;
      if (IsDatedLog(name) && lstat(InDir(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(std::move(name));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Takes Error.txt over as a dated log of its own. It is renamed under the
// lock the error handler writes it with (app/errorsys.h), so a report
// another running copy is writing at this moment ends up whole either in
// the claimed log or in a new Error.txt; it is never cut off or deleted
// unsent. Nothing happens when there is no log or its writer holds it
// longer than the wait.
void ClaimLog(const std::string& dir, time_t now) {
  const std::string log = InDir(dir, "Error.txt");
  if (!Exists(log)) return;
  app::LockedFile f;
  struct stat st;
  if (!f.Open(log, kLockWaitMs) || !f.locked() || fstat(f.fd(), &st) != 0) return;
  if (st.st_size == 0) {
    ::unlink(log.c_str());  // gone while we looked: Open made it anew
    return;
  }
  ::rename(log.c_str(), InDir(dir, FreeName(dir, DatedErrorName(now, ""), ".txt")).c_str());
}

// Error.zip, locked while it is sent or rebuilt, so that two copies starting
// at once neither delete an archive the other has just written nor drop the
// logs the other has just added. A copy that waited for the lock finds the
// archive as its holder left it.
class ArchiveLock {
 public:
  explicit ArchiveLock(const std::string& zip) : zip_(zip), existed_(Exists(zip)) {
    struct stat st;
    held_ = file_.Open(zip, kLockWaitMs) && file_.locked() && fstat(file_.fd(), &st) == 0;
    // An empty file is no archive: the one Open made, or one left so.
    has_archive_ = held_ && st.st_size > 0;
  }
  // Removes the empty file Open made when no archive took its place.
  ~ArchiveLock() {
    struct stat st;
    if (!existed_ && !has_archive_ && stat(zip_.c_str(), &st) == 0 && st.st_size == 0) ::unlink(zip_.c_str());
  }
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  bool held() const { return held_; }
  bool has_archive() const { return has_archive_; }
  void Replaced() { has_archive_ = true; }

 private:
  std::string zip_;
  bool existed_;
  bool held_ = false;
  bool has_archive_ = false;
  app::LockedFile file_;
};

// Sends Error.zip under a dated name and deletes it once the server took it.
void SendArchive(TFtp& ftp, const std::string& zip, time_t now) {
  if (!Exists(zip)) return;
  ArchiveLock lock(zip);
  if (!lock.held()) return;
  if (!lock.has_archive() || ftp.SendFile(zip, DatedErrorName(now, ".zip"))) ::unlink(zip.c_str());
}

// Folds Error.txt and the dated logs beside the program into Error.zip.
// Every file goes through a private temporary folder; the new archive takes
// the old one's place only when it is whole, and only then are the logs
// deleted.
bool FoldIntoZip(const std::string& dir, time_t now) {
  const std::string zip = InDir(dir, "Error.zip");
  int wait = app::MESSAGEDLG(Cp("Formiranje Error.zip fajla. Molim sačekajte..."), ui::MsgKind::kPlain);
  struct CloseWait {
    int handle;
    ~CloseWait() { ui::Dialogs().CloseWait(handle); }
  } close_wait{wait};

  // Under the lock a copy that folded at the same time has finished: its
  // logs are in the archive and gone from here.
  ArchiveLock lock(zip);
  if (!lock.held()) return false;
  ClaimLog(dir, now);
  const std::vector<std::string> logs = DatedLogs(dir);
  if (logs.empty()) return !Exists(InDir(dir, "Error.txt"));
  for (const std::string& name : logs) AddCompany(InDir(dir, name));

  TempFolder tmp;
  if (tmp.path.empty()) return false;
  if (lock.has_archive()) {
    UnzipOptions uo;
    uo.base_dir = tmp.path;
    uo.max_total_bytes = 256ULL << 20;
    uo.max_entries = 10000;
    ZipHandle in = UNZIPOPEN(zip, uo);
    bool whole = in && UNZIPEXTRACTALL(in).ok();
    if (in) UNZIPCLOSE(in);
    if (!whole) {
      // An archive we cannot read goes into the new one as it is.
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp.path, ec)) fs::remove_all(e.path(), ec);
      if (!CopyNew(zip, InDir(tmp.path, DatedErrorName(now, "-prethodni.zip")), 0600)) return false;
    }
  }
  std::vector<std::string> done;  // logs to delete once the archive is in place
  for (const std::string& name : logs) {
    const std::string stem = name.substr(0, name.size() - 4);
    if (!CopyNew(InDir(dir, name), InDir(tmp.path, FreeName(tmp.path, stem, ".txt")), 0600)) return false;
    done.push_back(InDir(dir, name));
  }
  std::vector<ZipSource> sources;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(tmp.path, ec))
    if (e.is_regular_file()) sources.push_back({e.path().string(), ArchiveName(tmp.path, e.path().string())});
  std::sort(sources.begin(), sources.end(), [](const ZipSource& a, const ZipSource& b) { return a.name < b.name; });
  ZipHandle out = ZIPCREATE(zip);
  if (!out) return false;
  if (!ZipAddFiles(out, sources).ok()) return false;  // the handle removes its file
  if (!ZIPCLOSE(out)) return false;
  lock.Replaced();
  for (const std::string& path : done) ::unlink(path.c_str());
  SyncDir(dir);
  return true;
}

// Is anything waiting to be sent?
bool Pending(const std::string& dir) {
  return Exists(InDir(dir, "Error.txt")) || Exists(InDir(dir, "Error.zip")) || !DatedLogs(dir).empty();
}

}  // namespace

UploadOutcome ERRORTOFTP(const UploadOptions& options) {
  ROUTINE("ERRORTOFTP");
  static bool running = false;
  if (running) return UploadOutcome::kNothing;
  const std::string dir = app::ProgramDir();
  const std::string zip = InDir(dir, "Error.zip");
  if (!Pending(dir)) return UploadOutcome::kNothing;
  if (!app::READINI("Opste", "Posalji error fajl", Value::Logical(true)).AsLogical()) return UploadOutcome::kNothing;
  running = true;
  struct Reset {
    ~Reset() { running = false; }
  } reset;

  TFtp ftp;
  PrepareFtp(ftp, ReadFtpSettings(), options.wait_ms);
  ftp.Open();
  bool send = ftp.Active();
  if (send && !app::READINI("Opste", "Bez upita posalji error fajl", Value::Logical(true)).AsLogical()) {
    std::string question = Cp("Program je evidentirao da je došlo do nepredvidjenog prekida rada programa ") +
                           app::kProgramName + " " + app::kVersion + kCrLf +
                           Cp("Želite li da informacije o tome (Error.txt/Error.zip) program automatski "
                              "pošalje firmi Korvex?");
    send = app::MESSAGEDLG(question, ui::MsgKind::kConfirmation, ui::kButtonsYesNo) == ui::kResultYes;
  }
  time_t now = time(nullptr);
  if (send && ftp.ChangeDirectory("incoming")) {
    // Each log goes under its dated name and is deleted only once the
    // server has taken all of it.
    ClaimLog(dir, now);
    for (const std::string& name : DatedLogs(dir)) {
      const std::string path = InDir(dir, name);
      AddCompany(path);
      if (ftp.SendFile(path, name)) ::unlink(path.c_str());
    }
    SendArchive(ftp, zip, now);
  }
  ftp.Close();
  if (!Pending(dir)) return UploadOutcome::kSent;
  // A log left here would be replaced by the next crash's report.
  if ((Exists(InDir(dir, "Error.txt")) || !DatedLogs(dir).empty()) && !FoldIntoZip(dir, now))
    return UploadOutcome::kFailed;
  return UploadOutcome::kKept;
}

}  // namespace tornel::maintenance
