// The FTP client against a real server on 127.0.0.1.
#include "maintenance/ftp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/maintenance/ftp_test_util.h"

namespace tornel::maintenance::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FtpTest, FilesTravelByteForByteThroughAFolder) {
  TempDir root, local;
  fs::create_directory(root.File("incoming"));
  FtpServer server(root.path(), "pera", "tajna");
  REQUIRE_FTP_SERVER(server);
  // 300000 bytes span several transfer buffers, so a loss or duplication anywhere in the chain
  // shows up in the comparisons that follow.
  std::string bytes = RandomBytes(300000, 7);  // every byte value, several buffers
  WriteBytes(local.File("a.bin"), bytes);

  TFtp ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.port();
  ftp.User = "pera";
  ftp.Password = "tajna";
  ftp.Timeout = 5000;
  int idle = 0;
  ftp.OnIdle = [&] {
    ++idle;
    // An idle callback is only allowed while an operation is under way, so Busy must be true
    // inside it, though it is false between calls.
    EXPECT_TRUE(ftp.Busy());
  };
  ASSERT_TRUE(ftp.Open()) << ftp.fault_text();
  EXPECT_TRUE(ftp.Active());
  EXPECT_FALSE(ftp.Busy());
  ASSERT_TRUE(ftp.ChangeDirectory("incoming")) << ftp.fault_text();
  uint64_t moved = 0;
  ftp.OnProgress = [&](uint64_t done, uint64_t) { moved = done; };
  ASSERT_TRUE(ftp.SendFile(local.File("a.bin"), "b c.bin")) << ftp.fault_text();
  EXPECT_EQ(moved, bytes.size());
  EXPECT_EQ(ReadBytes(root.File("incoming/b c.bin")), bytes);

  ASSERT_TRUE(ftp.ReceiveFile("b c.bin", local.File("back.bin"))) << ftp.fault_text();
  EXPECT_EQ(ReadBytes(local.File("back.bin")), bytes);
  // The received copy is created with owner read and write only, 0600.
  EXPECT_EQ(Stat(local.File("back.bin")).st_mode & 0777, 0600u);
  EXPECT_GT(idle, 0) << "the waits let the windows run";

  // Back up and into the folder again: names stay relative to the login.
  ASSERT_TRUE(ftp.ChangeDirectory(".."));
  // After going up one level the relative name no longer resolves, so the receive fails; entering
  // the folder again makes the same name work.
  EXPECT_FALSE(ftp.ReceiveFile("b c.bin", local.File("x")));
  ASSERT_TRUE(ftp.ChangeDirectory("incoming"));
  EXPECT_TRUE(ftp.ReceiveFile("b c.bin", local.File("x")));
  ftp.Close();
  EXPECT_FALSE(ftp.Active());
}

TEST(FtpTest, FailuresAreReportedAndLeaveNoLocalFile) {
  TempDir root, local;
  WriteBytes(root.File("big"), std::string(5000, 'x'));
  FtpServer server(root.path(), "pera", "tajna");
  REQUIRE_FTP_SERVER(server);
  TFtp ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.port();
  ftp.User = "pera";
  ftp.Password = "kriva";
  ftp.Timeout = 5000;
  // A wrong password fails Open with kConnect, the same fault as an unreachable server, and the
  // client stays inactive.
  EXPECT_FALSE(ftp.Open());
  EXPECT_EQ(ftp.fault(), FtpFault::kConnect);
  EXPECT_FALSE(ftp.Active());
  EXPECT_FALSE(ftp.ReceiveFile("big", local.File("x")));
  EXPECT_EQ(ftp.fault(), FtpFault::kNotOpen);

  ftp.Password = "tajna";
  ASSERT_TRUE(ftp.Open()) << ftp.fault_text();
  EXPECT_FALSE(ftp.ChangeDirectory("nema"));
  EXPECT_EQ(ftp.fault(), FtpFault::kRemoteFolder);
  EXPECT_FALSE(ftp.ReceiveFile("nema", local.File("x")));
  EXPECT_EQ(ftp.fault(), FtpFault::kRemoteFile);
  // The server file holds 5000 bytes, over the 4096-byte limit, so the receive stops with
  // kTooLarge.
  EXPECT_FALSE(ftp.ReceiveFile("big", local.File("y"), /*max_bytes=*/4096));
  EXPECT_EQ(ftp.fault(), FtpFault::kTooLarge);
  EXPECT_FALSE(ftp.SendFile(local.File("nema"), "z"));
  EXPECT_EQ(ftp.fault(), FtpFault::kLocalFile);
  EXPECT_FALSE(ftp.ReceiveFile("../big", local.File("z")));
  EXPECT_EQ(Tree(local.path()), std::set<std::string>{}) << "no partial files";
  // The folder that failed was not entered.
  EXPECT_TRUE(ftp.ReceiveFile("big", local.File("big")));
}

// The server refuses the login over plain FTP. (Only the control
// connection is tried: this server and libcurl do not agree on when the
// data connection's TLS handshake starts.)
TEST(FtpTest, SpeaksTlsWhenTheServerOffersItAndChecksItsCertificate) {
  if (!HaveTlsServer()) GTEST_SKIP() << "pyOpenSSL or openssl missing (tools/install-deps)";
  TempDir root;
  fs::create_directory(root.File("incoming"));
  TlsFtpServer server(root.path());
  ASSERT_NE(server.port(), 0) << "the TLS server did not start";
  TFtp ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.port();
  ftp.Timeout = 5000;
  // A certificate nobody vouches for is refused.
  EXPECT_FALSE(ftp.Open());
  EXPECT_EQ(ftp.fault(), FtpFault::kConnect);
  // Naming the server's own self-signed certificate as the CA file makes the same Open succeed.
  ftp.CaFile = server.certificate();
  ASSERT_TRUE(ftp.Open()) << ftp.fault_text();
  EXPECT_TRUE(ftp.ChangeDirectory("incoming")) << ftp.fault_text();
  EXPECT_FALSE(ftp.ChangeDirectory("nema"));
}

TEST(FtpTest, UnreachableServersFailWithinTheLimit) {
  SilentServer silent;
  struct Case {
    const char* what;
    std::string host;
    int port;
    FtpFault fault;
  } cases[] = {
      {"nothing configured", "", 21, FtpFault::kNoServer},
      {"not a host name", "host/../x", 21, FtpFault::kConnect},
      {"nothing listens", "127.0.0.1", ClosedPort(), FtpFault::kConnect},
      {"never answers", "127.0.0.1", silent.port(), FtpFault::kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TFtp ftp;
    ftp.Host = c.host;
    ftp.Port = c.port;
    // A 300 ms Timeout against the 3 s bound below: even the silent server must be given up on
    // well inside it.
    ftp.Timeout = 300;
    int idle = 0;
    ftp.OnIdle = [&] { ++idle; };
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(ftp.Open());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(ftp.fault(), c.fault) << ftp.fault_text();
    EXPECT_FALSE(ftp.Active());
    if (c.fault == FtpFault::kTimeout) {
      // Only the case that waits out the whole Timeout must call OnIdle more than three times,
      // showing the wait is not one blocking call.
      EXPECT_GT(idle, 3);
    }
  }
}

}  // namespace
}  // namespace tornel::maintenance::test
