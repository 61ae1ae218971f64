// Helpers of the FTP tests: a real FTP server on 127.0.0.1 (Debian's
// pyftpdlib, started as a child process serving a temporary folder), a
// port nothing listens on, and a server that accepts connections but never
// says a word.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {

// The interpreter that has the module (another python3 on the PATH may
// lack it).
constexpr char kSystemPython[] = "/usr/bin/python3";

inline bool HavePyftpdlib() {
  static const bool have = RunCommand(std::string(kSystemPython) + " -c 'import pyftpdlib' 2>/dev/null").status == 0;
  return have;
}
// The TLS server needs pyOpenSSL and the openssl program besides.
inline bool HaveTlsServer() {
  static const bool have =
      HavePyftpdlib() && HaveProgram("openssl") &&
      RunCommand(std::string(kSystemPython) + " -c 'import OpenSSL' 2>/dev/null").status == 0;
  return have;
}

// A server process whose log names its port. Stopped by the destructor.
class ServerProcess {
 public:
  // Runs `args` with standard output and error into `log`, then waits for
  // the first number after `marker` in the log.
  ServerProcess(std::vector<std::string> args, const std::string& log, const std::string& marker) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Up to 15 s: Python starts slowly on a busy machine.
    for (int i = 0; i < 600 && port_ == 0; ++i) {
      std::string text = ReadBytes(log_);
      size_t at = text.find(marker);
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + marker.size());
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    unlink(log_.c_str());
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }  // 0: did not start

 private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// `python3 -m pyftpdlib -i 127.0.0.1 -p 0 -w -d ROOT [-u USER -P PASSWORD]`;
// the port is read from its log (">>> starting FTP server on 127.0.0.1:PORT").
class FtpServer : public ServerProcess {
 public:
  explicit FtpServer(const std::string& root, const std::string& user = "", const std::string& password = "")
      : ServerProcess(Args(root, user, password), root + ".log", "starting FTP server on 127.0.0.1:") {}

 private:
  static std::vector<std::string> Args(const std::string& root, const std::string& user,
                                       const std::string& password) {
    std::vector<std::string> args = {kSystemPython, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w",
                                     "-d", root};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    return args;
  }
};

// pyftpdlib's TLS handler on 127.0.0.1 serving ROOT to anonymous with write
// access, with a new self-signed certificate for 127.0.0.1 (written to
// ROOT + ".crt"). It refuses clients that do not log in over TLS.
class TlsFtpServer : public ServerProcess {
 public:
  explicit TlsFtpServer(const std::string& root)
      : ServerProcess(Args(root), root + ".log", "PORT "), certificate_(root + ".crt") {}
  ~TlsFtpServer() {
    unlink(certificate_.c_str());
    unlink((certificate_ + ".key").c_str());
  }
  const std::string& certificate() const { return certificate_; }

 private:
  static std::vector<std::string> Args(const std::string& root) {
    const std::string crt = root + ".crt", key = crt + ".key";
    RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1"
               " -addext subjectAltName=IP:127.0.0.1 -keyout " + Quote(key) + " -out " + Quote(crt));
    const char* script =
        "import sys\n"
        "from pyftpdlib.authorizers import DummyAuthorizer\n"
        "from pyftpdlib.handlers import TLS_FTPHandler\n"
        "from pyftpdlib.servers import FTPServer\n"
        "a = DummyAuthorizer()\n"
        "a.add_anonymous(sys.argv[1], perm='elradfmwMT')\n"
        "h = TLS_FTPHandler\n"
        "h.authorizer, h.certfile, h.keyfile = a, sys.argv[2], sys.argv[3]\n"
        "h.tls_control_required = True\n"
        "s = FTPServer(('127.0.0.1', 0), h)\n"
        "print('PORT', s.address[1], flush=True)\n"
        "s.serve_forever()\n";
    return {kSystemPython, "-c", script, root, crt, key};
  }
  std::string certificate_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
inline int ClosedPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// Listens on 127.0.0.1 and never accepts: connections complete (the kernel
// queues them) but no greeting ever comes.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

#define REQUIRE_FTP_SERVER(server)                                                          \
  do {                                                                                      \
    if (!::tornel::maintenance::test::HavePyftpdlib()) GTEST_SKIP() << "/usr/bin/python3 lacks pyftpdlib (tools/install-deps)"; \
    ASSERT_NE((server).port(), 0) << "the FTP server did not start";                        \
  } while (0)

}  // namespace tornel::maintenance::test
