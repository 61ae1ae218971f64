// Fixture of the update and error-upload tests: a program folder in a
// temporary folder whose program file is a copy of a small executable, its
// settings file pointing at a test server and a test key, the scripted
// dialog service, and a folder the FTP server serves.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <string>

#include "app/ini.h"
#include "app/program.h"
#include "maintenance/signature.h"
#include "runtime/text.h"
#include "runtime/value.h"
#include "tests/maintenance/ftp_test_util.h"
#include "ui/dialogs.h"

namespace tornel::maintenance::test {

inline std::string Cp(std::string_view utf8) {
  std::string out;
  runtime::Utf8ToCp1250(utf8, &out);
  return out;
}

// An Ed25519 key pair in two PEM files.
struct KeyPair {
  std::string private_file, public_file;
};

inline KeyPair MakeKeyPair(const std::string& dir, const std::string& name) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  KeyPair k{dir + "/" + name + ".pem", dir + "/" + name + ".pub.pem"};
  FILE* f = fopen(k.private_file.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  f = fopen(k.public_file.c_str(), "w");
  PEM_write_PUBKEY(f, key);
  fclose(f);
  EVP_PKEY_free(key);
  return k;
}

inline std::string Sign(const KeyPair& k, const std::string& bytes) {
  std::string sig, why;
  EXPECT_TRUE(SignEd25519(k.private_file, bytes, &sig, &why)) << why;
  return sig;
}

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_program_ = app::ProgramFile();
    program_ = prog_.File("tornel");
    old_program_bytes_ = ReadBytes("/bin/true");
    WriteBytes(program_, old_program_bytes_);
    chmod(program_.c_str(), 0755);
    app::SetProgramFile(program_);
    key_ = MakeKeyPair(keys_.path(), "key");
    other_key_ = MakeKeyPair(keys_.path(), "other");
    app::WRITEINI("Program", "Verzija", runtime::Value::Character("18.07"));
    app::WRITEINI("FTP", "JavniKljuc", runtime::Value::Character(key_.public_file));
    old_dialogs_ = ui::SetDialogs(&dialogs_);
    char* cwd = getcwd(nullptr, 0);
    old_cwd_ = cwd;
    free(cwd);
    ASSERT_EQ(chdir(prog_.path().c_str()), 0);
  }
  void TearDown() override {
    ui::SetDialogs(old_dialogs_);
    app::SetProgramFile(old_program_);
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  void PointAt(const std::string& host, int port) {
    app::WRITEINI("FTP", "Server", runtime::Value::Character(host));
    app::WRITEINI("FTP", "Port", runtime::Value::Numeric(port, 10, 0));
  }

  // The texts of the message windows shown, in order.
  std::vector<std::string> Shown(const std::string& what) const {
    std::vector<std::string> out;
    for (const ui::ShownDialog& d : dialogs_.shown())
      if (d.what == what) out.push_back(d.text);
    return out;
  }

  TempDir prog_, served_, keys_;
  std::string program_, old_program_bytes_;
  KeyPair key_, other_key_;
  ui::ScriptedDialogs dialogs_;

 private:
  std::string old_program_, old_cwd_;
  ui::DialogService* old_dialogs_ = nullptr;
};

}  // namespace tornel::maintenance::test
