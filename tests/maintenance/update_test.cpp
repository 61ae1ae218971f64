// The program update against a real FTP server on 127.0.0.1.
#include "maintenance/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "maintenance/sign_command.h"
#include "tests/maintenance/update_test_util.h"

namespace tornel::maintenance::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the whole program update, PREUZMIPROGRAM, against a local FTP server. The fixture's served_
// folder is what the server offers, prog_ holds the program file and tornel.ini, and key_ signs
// what is published. Publish places the update file and optionally its signature, and Run calls
// the update with a wait and a size limit. LastMessage reads what the scripted dialogs recorded.
// The tests check that a signed update replaces the program and keeps earlier ones in Undo, and
// that every failure leaves the program and Undo as they were with a fitting outcome and message.
class UpdateTest : public ProgramFolderTest {
 protected:
  // Puts `bytes` on the server as the update, with a signature by `signer`
  // (none: no signature file).
  void Publish(const std::string& bytes, const KeyPair* signer) {
    WriteBytes(served_.File("update_tornel"), bytes);
    // With no signer an older signature file is not removed here; the failure loop empties served_
    // before each case, so none is left over.
    if (signer) WriteBytes(served_.File("update_tornel.sig"), Sign(*signer, bytes));
  }
  // By default a 10 s wait and a 256 MiB limit, 256 << 20 = 268435456 bytes.
  UpdateResult Run(int wait_ms = 10000, uint64_t max_bytes = 256ULL << 20) {
    return PREUZMIPROGRAM(UpdateOptions{wait_ms, max_bytes});
  }
  std::string LastMessage() {
    std::vector<std::string> m = Shown("MsgDlg");
    // Empty when no MsgDlg was shown, so a missing message never equals an expected text.
    return m.empty() ? "" : m.back();
  }
};

TEST_F(UpdateTest, TwoUpdatesInstallAndKeepBothEarlierProgramsInUndo) {
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  PointAt("127.0.0.1", server.port());
  std::string first = ReadBytes("/bin/false"), second = ReadBytes("/bin/echo");
  Publish(first, &key_);

  UpdateResult r = Run();
  ASSERT_EQ(r.outcome, UpdateOutcome::kInstalled) << r.detail;
  EXPECT_EQ(ReadBytes(program_), first);
  // The installed file must be executable, 0755, although a received file is created 0600.
  EXPECT_EQ(Stat(program_).st_mode & 0777, 0755u) << "the new program can run";
  // The program that was replaced is kept in Undo under tornel.1807.
  EXPECT_EQ(ReadBytes(prog_.File("Undo/tornel.1807")), old_program_bytes_);
  EXPECT_EQ(LastMessage(), Cp("Uspešno je instalirana nova verzija programa.\r\nPotrebno je ponovo pokrenuti program."));
  EXPECT_EQ(Shown("MsgDlg").front(),
            Cp("Pokrenuli ste preuzimanje nove verzije programa.\r\nPre nego što nastavite sa procedurom "
               "preuzimanja\r\nOBEZBEDITE da se svi korisnici odjave iz programa."));
  EXPECT_FALSE(dialogs_.modeless_open()) << "every wait notice was closed";

  Publish(second, &key_);
  ASSERT_EQ(Run().outcome, UpdateOutcome::kInstalled);
  EXPECT_EQ(ReadBytes(program_), second);
  std::set<std::string> undo = Tree(prog_.File("Undo"));
  ASSERT_EQ(undo.size(), 2u);
  // On the second install the older Undo copy moves to a dated name and the program just replaced
  // takes tornel.1807, so Undo holds two files.
  EXPECT_EQ(ReadBytes(prog_.File("Undo/tornel.1807")), first);
  // Undo has exactly two names; the one that is not tornel.1807 is the dated one, eight digits, an
  // underscore and six digits.
  std::string dated = *undo.begin() == "tornel.1807" ? *undo.rbegin() : *undo.begin();
  EXPECT_TRUE(std::regex_match(dated, std::regex(R"(tornel_\d{8}_\d{6}\.1807)"))) << dated;
  EXPECT_EQ(ReadBytes(prog_.File("Undo/" + dated)), old_program_bytes_);
  // Nothing of the downloads is left beside the program.
  EXPECT_EQ(Tree(prog_.path()), (std::set<std::string>{"Undo/", "Undo/tornel.1807", "Undo/" + dated, "tornel",
                                                        "tornel.ini"}));
}

TEST_F(UpdateTest, EveryFailureLeavesTheProgramAsItWasAndSaysWhy) {
  FtpServer server(served_.path());
  REQUIRE_FTP_SERVER(server);
  SilentServer silent;
  const std::string program = ReadBytes("/bin/false");
  std::string foreign_machine = program;
  // Offset 18 of an ELF header is e_machine; flipping bit 0x40 gives a file that key_ signs
  // correctly but that is built for another machine.
  foreign_machine[18] ^= 0x40;  // e_machine
  std::string corrupted = program;
  const std::string connection = Cp("Nije uspelo povezivanje sa serverom 127.0.0.1\r\n"
                                    "Proverite internet vezu i pokušajte ponovo kasnije.");
  auto install_failed = [](const char* why) {
    return Cp(std::string("Nije uspela instalacija nove verzije programa\r\n") + why + "\r\nPokušajte ponovo kasnije.");
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    UpdateOutcome outcome;
    std::string message;
    uint64_t max_bytes = 256ULL << 20;
  } cases[] = {
      {"corrupted download",
       [&] {
         Publish(program, &key_);
         // The original is signed first, then one bit in the middle of the uploaded copy is
         // flipped, so the signature no longer matches its bytes.
         corrupted[corrupted.size() / 2] ^= 1;
         WriteBytes(served_.File("update_tornel"), corrupted);
       },
       UpdateOutcome::kBadSignature,
       install_failed("Potpis nije ispravan: preuzeti fajl je oštećen ili ne potiče od proizvođača programa.")},
      {"signed with another key", [&] { Publish(program, &other_key_); }, UpdateOutcome::kBadSignature,
       install_failed("Potpis nije ispravan: preuzeti fajl je oštećen ili ne potiče od proizvođača programa.")},
      {"no signature", [&] { Publish(program, nullptr); }, UpdateOutcome::kNoSignature,
       install_failed("Na serveru nema ispravnog potpisa nove verzije programa.")},
      {"signature of the wrong size",
       [&] {
         Publish(program, nullptr);
         // A valid signature with one extra byte has the wrong length and counts as no signature
         // at all, not as a bad one.
         WriteBytes(served_.File("update_tornel.sig"), Sign(key_, program) + "x");
       },
       UpdateOutcome::kNoSignature, install_failed("Na serveru nema ispravnog potpisa nove verzije programa.")},
      {"not an executable", [&] { Publish("#!/bin/sh\necho zdravo\n", &key_); }, UpdateOutcome::kNotExecutable,
       install_failed("Preuzeti fajl nije program za ovaj računar.")},
      {"another machine's program", [&] { Publish(foreign_machine, &key_); }, UpdateOutcome::kNotExecutable,
       install_failed("Preuzeti fajl nije program za ovaj računar.")},
      {"a stale earlier download and none on the server",
       [&] {
         // Leftovers of an earlier download, including a partial temporary file, sit beside the
         // program while the server offers nothing; the final check of the loop requires all of
         // them gone afterwards.
         WriteBytes(prog_.File("update_tornel"), program);
         WriteBytes(prog_.File("update_tornel.sig"), Sign(key_, program));
         WriteBytes(prog_.File("update_tornel.Ab12Cd"), "half");
       },
       UpdateOutcome::kNotOnServer, connection + Cp("\r\nNova verzija programa nije pronađena na serveru.")},
      {"Undo cannot be made",
       [&] {
         Publish(program, &key_);
         // A plain file named Undo stands where the backup folder must go, so the install fails
         // locally and the program must stay as it was.
         WriteBytes(prog_.File("Undo"), "a file where the folder should be");
       },
       UpdateOutcome::kLocalFailure,
       install_failed("Program ne može da zameni programski fajl u folderu programa.")},
      {"larger than the limit", [&] { Publish(program + std::string((1 << 20) - program.size() + 1, 'x'), &key_); },
       UpdateOutcome::kTooLarge, install_failed("Fajl nove verzije na serveru je veći od 1 MB."), 1 << 20},
      {"server down", [&] { PointAt("127.0.0.1", ClosedPort()); }, UpdateOutcome::kNoConnection, connection},
      {"server silent", [&] { PointAt("127.0.0.1", silent.port()); }, UpdateOutcome::kNoConnection, connection},
      {"no server configured", [&] { PointAt("", 21); }, UpdateOutcome::kNoConnection,
       Cp("Nije uspelo povezivanje sa serverom \r\nAdresa servera nije podešena (odeljak [FTP] u fajlu "
          "tornel.ini).\r\nProverite internet vezu i pokušajte ponovo kasnije.")},
      {"unusable key file",
       [&] { app::WRITEINI("FTP", "JavniKljuc", runtime::Value::Character("nema.pem")); },
       UpdateOutcome::kBadKey,
       Cp("Nije uspela instalacija nove verzije programa\r\nKljuč za proveru nove verzije nije ispravan (" +
          prog_.File("nema.pem") + ").\r\nObratite se administratoru programa.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty served folder, no Undo, the test server and the right key, so
    // no earlier case leaks into it.
    fs::remove_all(served_.path());
    fs::create_directory(served_.path());
    std::error_code ec;
    fs::remove_all(prog_.File("Undo"), ec);
    PointAt("127.0.0.1", server.port());
    app::WRITEINI("FTP", "JavniKljuc", runtime::Value::Character(key_.public_file));
    c.arrange();
    std::set<std::string> undo_before = Tree(prog_.File("Undo"));
    dialogs_.clear();

    Clock::time_point start = Clock::now();
    // The silent server is given up on after a short wait; the others
    // answer at once, however busy the machine.
    const bool silent_case = std::string(c.what) == "server silent";
    // Only the silent case gets a 400 ms wait, and it must return within 5 s.
    UpdateResult r = Run(silent_case ? 400 : 10000, c.max_bytes);
    if (silent_case) {
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    EXPECT_EQ(ReadBytes(program_), old_program_bytes_);
    EXPECT_EQ(Stat(program_).st_mode & 0777, 0755u);
    EXPECT_EQ(LastMessage(), c.message);
    EXPECT_FALSE(dialogs_.modeless_open());
    // Undo is compared only when it is a folder; where a file stands in its place there is nothing
    // to compare.
    if (fs::is_directory(prog_.File("Undo"))) {
      EXPECT_EQ(Tree(prog_.File("Undo")), undo_before);
    }
    // rfind at position 0 matches only at the start, so the check fails for any entry whose name
    // begins with update_.
    for (const auto& e : fs::directory_iterator(prog_.path()))
      EXPECT_EQ(e.path().filename().string().rfind("update_", 0), std::string::npos) << e.path();
  }
}

TEST(ExecutableTest, OnlyThisMachinesProgramsPass) {
  const std::string elf = ReadBytes("/bin/true");
  auto patched = [&](size_t at, char value) {
    std::string s = elf;
    s[at] = value;
    return s;
  };
  // ELF header offsets: 4 is the class, 5 the byte order, 16 e_type, where 1 is a relocatable
  // object, and 18 e_machine. A header cut to 40 bytes, a Windows MZ file and an empty string must
  // fail too.
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"this machine's program", elf, true},
      {"other class", patched(4, elf[4] == 2 ? 1 : 2), false},
      {"other byte order", patched(5, elf[5] == 1 ? 2 : 1), false},
      {"other machine", patched(18, static_cast<char>(elf[18] + 1)), false},
      {"relocatable object", patched(16, 1), false},
      {"bad magic", patched(1, 'e'), false},
      {"header cut short", elf.substr(0, 40), false},
      {"a Windows program", "MZ" + std::string(200, '\0'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExecutableForThisMachine(c.bytes), c.ok) << c.what;
}

TEST(SignCommandTest, WritesASignatureThatOpensslAndTheUpdateAccept) {
  TempDir dir;
  KeyPair key = MakeKeyPair(dir.path(), "maker");
  const std::string file = dir.File("update_tornel");
  WriteBytes(file, RandomBytes(10000, 3));
  WriteBytes(file + ".sig", "old");
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  ASSERT_EQ(SignUpdateCommand({key.private_file, file}, out, err), 0);
  std::string sig = ReadBytes(file + ".sig");
  EXPECT_EQ(sig.size(), kSignatureSize);
  EXPECT_TRUE(VerifyEd25519(ReadBytes(key.public_file), ReadBytes(file), sig));
  // The compiled-in key must not accept a signature made with the test key.
  EXPECT_FALSE(VerifyEd25519(kUpdatePublicKeyPem, ReadBytes(file), sig)) << "the test key is not the maker's";
  if (HaveProgram("openssl")) {
    // An independent check: with -rawin openssl verifies the file's raw bytes, since Ed25519 signs
    // the message itself rather than a digest.
    RunResult r = RunCommand("openssl pkeyutl -verify -rawin -pubin -inkey " + Quote(key.public_file) + " -in " +
                             Quote(file) + " -sigfile " + Quote(file + ".sig"));
    EXPECT_EQ(r.status, 0) << r.output;
  }

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"missing key", {dir.File("nema.pem"), file}, 1},
      {"public key given", {key.public_file, file}, 1},
      {"missing file", {key.private_file, dir.File("nema")}, 1},
      {"wrong arguments", {file}, 2},
  };
  // Status 1 when the key or file cannot be used, 2 for a wrong argument count.
  for (const Case& c : cases) EXPECT_EQ(SignUpdateCommand(c.args, out, err), c.status) << c.what;
  // Signing a missing file creates no signature file.
  EXPECT_FALSE(fs::exists(dir.File("nema.sig")));
  fclose(out);
  fclose(err);
}

TEST(UpdateKeyTest, TheCompiledInKeyIsAnEd25519PublicKey) {
  std::string why;
  EXPECT_TRUE(IsEd25519PublicKey(kUpdatePublicKeyPem, &why)) << why;
}

}  // namespace
}  // namespace tornel::maintenance::test
