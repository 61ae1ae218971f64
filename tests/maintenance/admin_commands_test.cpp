// The administrators' commands of tornel run as an administrator runs
// them: the program copied into a folder of its own (its settings file
// beside it), started in a working folder prepared by `tornel init`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db_test_util.h"
#include "runtime/date.h"
#include "tests/maintenance/zip_test_util.h"

namespace tornel::maintenance::test {
namespace {

namespace dt = tornel::data::test;

// Each test gets a fresh root_ with three folders: prog, work and out. The program is copied into
// prog, so its tornel.ini sits beside it and Ini() reads that file. work is the working folder,
// and out is where archives are written.
class AdminCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef TORNEL_EXE
    // GTEST_SKIP in SetUp skips the test body too, so every test here is skipped when the build
    // defines no program.
    GTEST_SKIP() << "this build has no tornel program";
#else
    fs::create_directories(Prog());
    fs::create_directories(Work());
    fs::create_directories(Out());
    fs::copy_file(TORNEL_EXE, Prog() + "/tornel");
    // Every test runs in a working folder that `init` prepared. If init fails, the test stops here
    // and its output is shown.
    RunResult r = Tornel(Work(), "init");
    ASSERT_EQ(r.status, 0) << r.output;
#endif
  }

  std::string Prog() const { return root_.File("prog"); }
  std::string Work() const { return root_.File("work"); }
  std::string Out() const { return root_.File("out"); }
  std::string Ini() const { return ReadBytes(Prog() + "/tornel.ini"); }

  // The program runs through the shell from the given folder, so that folder is its current
  // directory. Both the folder and the program path are quoted for the shell.
  RunResult Tornel(const std::string& in, const std::string& args) {
    return RunCommand("cd " + Quote(in) + " && " + Quote(Prog() + "/tornel") + " " + args);
  }
  // The database tool runs in place from the working folder, so table paths such as
  // Data/Usluge.dbf are relative to it.
  RunResult TornelDb(const std::string& args) {
    return RunCommand("cd " + Quote(Work()) + " && " + Quote(TORNEL_DB_EXE) + " " + args);
  }
  // Every entry in the out folder is counted. Tests use the count to show whether an archive was
  // left behind or not.
  std::vector<std::string> Archives() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Out())) out.push_back(e.path().string());
    return out;
  }
  // Two services and a deleted one.
  void AddServices() {
    // Row 002 is marked deleted. Reindexing is later expected to give Usluge.ntx two keys, 001 at
    // record 1 and 003 at record 3, so the deleted record is left out.
    WriteBytes(root_.File("usluge.csv"),
               "Sifra,Naziv,Cena,_deleted\n001,Lift,100,F\n002,Staro,50,T\n003,Ciscenje,75.5,F\n");
    RunResult r = TornelDb("append Data/Usluge.dbf --csv " + Quote(root_.File("usluge.csv")));
    ASSERT_EQ(r.status, 0) << r.output;
  }

  TempDir root_;
};

// The test archives the prepared data, checks the archive with the system unzip, and then restores
// it with the program's own unzip command.
TEST_F(AdminCommandTest, ArchiveRecordsTheDateAndRestoresIntoAnEmptyFolder) {
  REQUIRE_PROGRAM("unzip");
  AddServices();
  fs::create_directories(Work() + "/PDF/2026");
  WriteBytes(Work() + "/PDF/2026/račun.pdf", RandomBytes(3000, 7));
  // The settings file gets an old archive date and version 18.07. The archive name must carry the
  // version as 1807, and Datum must become today's date.
  WriteBytes(Prog() + "/tornel.ini", "[Arhiva]\r\nDatum=01.01.2020\r\n[Program]\r\nVerzija=18.07\r\n");

  RunResult r = Tornel(Work(), "archive --to " + Quote(Out()));
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(Archives().size(), 1u);
  const std::string zip = Archives()[0];
  EXPECT_TRUE(fs::path(zip).filename().string().starts_with("Arhiva-tornel-1807-")) << zip;
  // The command's output must name the archive it wrote.
  EXPECT_NE(r.output.find(zip), std::string::npos) << r.output;
  EXPECT_NE(Ini().find("Datum=" + runtime::FormatDate(runtime::Today())), std::string::npos) << Ini();
  RunResult t = RunCommand("unzip -tq " + Quote(zip));
  EXPECT_EQ(t.status, 0) << t.output;

  TempDir restored;
  // The restore goes into an empty folder, and its snapshot must equal the working folder's. That
  // includes the PDF whose name has a non-ASCII letter.
  r = Tornel(restored.path(), "unzip " + Quote(zip));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(dt::Snapshot(restored.path()), dt::Snapshot(Work()));
}

TEST_F(AdminCommandTest, ArchiveFailuresExitOneAndLeaveNothing) {
  const std::string ini = "[Arhiva]\r\nDatum=01.01.2020\r\n";
  WriteBytes(Prog() + "/tornel.ini", ini);
  WriteBytes(Work() + "/Data/big.pdf", RandomBytes(300000, 9));
  // Each case gives a shell prefix, a destination and a fragment of the expected message. In "full
  // disk", ulimit -f caps file size below the 300000-byte big.pdf. Ignoring SIGXFSZ makes the
  // oversize write fail rather than kill the process.
  struct Case {
    const char* what;
    std::string prefix, to;
    const char* says;
  } cases[] = {
      {"full disk", "trap '' XFSZ; ulimit -f 100; ", Out(), "ne može da upiše arhivu podataka"},
      {"no such folder", "", Out() + "/nema", "Program nije u mogucnosti da kreira fajl sa arhivom podataka."},
      {"inside the working folder", "", Work() + "/Data", "Nije moguće snimanje arhive u radnom folderu programa."},
      {"inside the program's folder", "", Prog(), "Nije moguće snimanje arhive u radnom folderu programa."},
  };
  // Every failure must exit with 1 and leave no archive and no temporary files. The settings file
  // must stay byte for byte as written, so no date is recorded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = RunCommand(c.prefix + "cd " + Quote(Work()) + " && " + Quote(Prog() + "/tornel") + " archive --to " +
                             Quote(c.to));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_TRUE(Archives().empty());
    EXPECT_TRUE(LeftoverTemps(Work()).empty());
    EXPECT_EQ(Ini(), ini);
  }
  // Without --to the command exits with 2, a status distinct from the failures above.
  EXPECT_EQ(Tornel(Work(), "archive").status, 2);
  // Started outside the data's folder: nothing is archived or recorded.
  RunResult r = Tornel(Prog(), "archive --to " + Quote(Out()));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("nema foldera Data"), std::string::npos) << r.output;
  EXPECT_TRUE(Archives().empty());
  EXPECT_EQ(Ini(), ini);
}

TEST_F(AdminCommandTest, ReindexRebuildsSoundIndexesAndReportsFilesInUse) {
  AddServices();
  // Reindexing must replace the damaged index and remove the leftover temporary index.
  WriteBytes(Work() + "/Data/NTX/Usluge.ntx", "damaged");
  WriteBytes(Work() + "/Data/NTX/_tmp_5_ssSkupStan.ntx", "left by a crash");

  RunResult r = Tornel(Work(), "reindex");
  ASSERT_EQ(r.status, 0) << r.output;
  // Each table reports a line of the form "[n/13] name: file (keys)". A table without indexes
  // reports "bez indeksa".
  EXPECT_NE(r.output.find("[2/13] Usluge: Usluge.ntx (2)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[4/13] Stanovi: Stanovi1.ntx (0) Stanovi2.ntx (0)\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[13/13] PrintReport: bez indeksa\n"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(Work() + "/Data/NTX/_tmp_5_ssSkupStan.ntx"));
  RunResult check = TornelDb("check Data/Usluge.dbf Data/NTX/Usluge.ntx");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "Data/NTX/Usluge.ntx: sound, 2 keys\n");
  RunResult keys = TornelDb("keys Data/Usluge.dbf Data/NTX/Usluge.ntx");
  // Each line is a key and its record number. Record 2, the deleted one, is absent.
  EXPECT_EQ(keys.output, "001\t1\n003\t3\n");

  // The index folder deleted by hand to force a rebuild: it is made again.
  fs::remove_all(Work() + "/Data/NTX");
  r = Tornel(Work(), "reindex");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[2/13] Usluge: Usluge.ntx (2)\n"), std::string::npos) << r.output;
  EXPECT_EQ(TornelDb("check Data/Usluge.dbf Data/NTX/Usluge.ntx").output, "Data/NTX/Usluge.ntx: sound, 2 keys\n");
  // No Error.txt appears beside the program, so rebuilding from a missing index folder raised no
  // error report.
  EXPECT_FALSE(fs::exists(Prog() + "/Error.txt")) << ReadBytes(Prog() + "/Error.txt");

  // Another running copy holds an index file: it stays, the rest is built.
  auto holder = dt::HoldFile(Work() + "/Data/NTX/Uplate1.ntx");
  r = Tornel(Work(), "reindex");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Broj fajlova koji nisu obrisani: 1"), std::string::npos) << r.output;
  EXPECT_TRUE(fs::exists(Work() + "/Data/NTX/Usluge.ntx"));
  holder->Send('q');
  holder->Wait();

  // Another copy holds a table alone (as a restructuring does): its index
  // files cannot be built, and the command says so instead of "no indexes".
  dt::Child exclusive([path = Work() + "/Data/Stanovi.dbf"](dt::Child& self) {
    storage::File f;
    self.Send(f.Open(path, storage::FileMode{/*shared=*/false, /*read_only=*/false}) ? 'o' : 'x');
    self.Receive();
    return 0;
  });
  // Reindexing starts only once the table is actually held.
  ASSERT_EQ(exclusive.Receive(), 'o');
  r = Tornel(Work(), "reindex");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("[4/13] Stanovi: tabelu koristi druga kopija programa, indeksni fajlovi nisu napravljeni\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("Broj tabela čiji indeksni fajlovi nisu napravljeni: 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[2/13] Usluge: Usluge.ntx (2)\n"), std::string::npos) << r.output;
  exclusive.Send('q');
  exclusive.Wait();
}

TEST_F(AdminCommandTest, UnzipListsUnsafeEntriesAndRefusesDamagedArchives) {
  const std::string zip = root_.File("hostile.zip");
  // The archive holds one entry with a plain relative name, one that climbs out with "..", and one
  // with an absolute path.
  RunResult made = RunPython(
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  z.writestr('Data/ok.txt', 'fine')\n"
      "  z.writestr('../evil.txt', 'outside')\n"
      "  z.writestr('/abs.txt', 'absolute')\n",
      {zip});
  ASSERT_EQ(made.status, 0) << made.output;
  TempDir base;
  const std::string into = base.File("in");
  fs::create_directories(into);
  RunResult r = Tornel(into, "unzip " + Quote(zip));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Preskočeno (nebezbedno ime): ../evil.txt\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Preskočeno (nebezbedno ime): /abs.txt\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Raspakovano fajlova: 1\n"), std::string::npos) << r.output;
  // The tree is taken from the parent folder, so anything written outside "in" would show up. Only
  // Data/ok.txt is extracted.
  EXPECT_EQ(Tree(base.path()), (std::set<std::string>{"in/", "in/Data/", "in/Data/ok.txt"}));

  // Damaged data and a damaged directory are told in Serbian.
  std::string bytes = ReadBytes(zip);
  std::string bad_data = bytes;
  // Swapping one letter keeps the entry's size but breaks its CRC-32.
  bad_data.replace(bad_data.find("fine"), 4, "fire");
  WriteBytes(zip, bad_data);
  r = Tornel(into, "unzip " + Quote(zip));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("Data/ok.txt: raspakivanje je prekinuto: podaci ne odgovaraju kontrolnom zbiru (CRC-32)\n"),
            std::string::npos)
      << r.output;
  // The file already extracted keeps "fine": the damaged data does not replace it.
  EXPECT_EQ(ReadBytes(into + "/Data/ok.txt"), "fine");
  // Cutting the last 30 bytes damages the end of the archive, so it is refused as a whole rather
  // than entry by entry.
  WriteBytes(zip, bytes.substr(0, bytes.size() - 30));
  r = Tornel(into, "unzip " + Quote(zip));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("arhiva ne može da se pročita: nije ZIP arhiva ili je oštećena\n"), std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace tornel::maintenance::test
