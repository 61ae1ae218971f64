// The invoice document of the benchmarks: per sheet the invoice template
// "RN_UPL", the cut line "uCL" and the payment slip "UPL" with full cell
// lists, drawn by the template engine as the charges window prints them.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "print/printer.h"
#include "reports/template_engine.h"
#include "runtime/text.h"

namespace bench {

// The cells of the invoice template "RN_UPL" for sheet n, UTF-8: the title,
// the issuer block, the block under the title, the period column, three
// rows of label/value pairs, the column heads, ten service rows and three
// total lines.
inline std::vector<std::string> InvoiceCells(int n) {
  char buf[64];
  std::vector<std::string> c(75);
  c[0] = "RAČUN ZA USLUGE ODRŽAVANJA";
  c[1] = "Upravnik zgrade: Korvex d.o.o.";
  c[2] = "Bulevar kralja Aleksandra 73";
  c[3] = "11000 Beograd";
  c[4] = "PIB 101234567, MB 07654321";
  c[5] = "Tekući račun 160-0000000012345-67";
  c[6] = "Stambena zajednica Čukarička " + std::to_string(n % 40 + 1);
  c[7] = "Đorđe Petrović-Žikić";
  c[8] = "Šumadijska " + std::to_string(n % 90 + 1) + ", stan " + std::to_string(n % 60 + 1);
  c[9] = "11030 Beograd - Čukarica";
  c[10] = "Račun za mesec: 03/2024";
  c[11] = "Ugovor br.:";
  c[12] = std::to_string(1000 + n % 500) + "/SZ";
  c[13] = "Datum računa:";
  c[14] = "01.04.2024";
  c[15] = "Obračunski period:";
  c[16] = "Stan br.:";
  c[17] = std::to_string(n % 60 + 1);
  c[18] = "Valuta:";
  c[19] = "15.04.2024";
  c[20] = "01.03.2024 - 31.03.2024";
  c[21] = "Poziv na broj:";
  std::snprintf(buf, sizeof buf, "%d-SZ-%d-2024-03", 1000 + n % 500, n % 60 + 1);
  c[22] = buf;
  c[23] = "Model:";
  c[24] = "97";
  c[25] = "Naziv usluge";
  c[26] = "Količina";
  c[27] = "Cena";
  c[28] = "Vrednost";
  const char* services[] = {"Održavanje lifta", "Čišćenje stepeništa", "Električna energija zajedničkih prostorija",
                            "Tekuće održavanje", "Investiciono održavanje", "Upravljanje zgradom"};
  for (int r = 0; r < 10; ++r) {
    std::snprintf(buf, sizeof buf, "%d.%03d,%02d", (n + r) % 9 + 1, (n * 7 + r * 13) % 1000, r * 3 % 100);
    c[29 + 4 * r] = services[(n + r) % 6];
    c[30 + 4 * r] = std::to_string(r % 4 + 1);
    c[31 + 4 * r] = buf;
    c[32 + 4 * r] = buf;
  }
  c[69] = "Ukupno:";
  c[70] = "12.345,67";
  c[71] = "Prethodni dug:";
  c[72] = "1.200,00";
  c[73] = "Za uplatu:";
  c[74] = "13.545,67";
  return c;
}

// The cells of the payment slip "UPL": the order half, the receipt half and
// the two imprint lines; the purpose in two lines.
inline std::vector<std::string> SlipCells(int n) {
  std::string payer = "Đorđe Petrović-Žikić\r\nŠumadijska " + std::to_string(n % 90 + 1);
  std::string purpose = "Održavanje zgrade\r\nza mesec 03/2024";
  std::string recipient = "Korvex d.o.o.\r\nBulevar kralja Aleksandra 73";
  char reference[48];
  std::snprintf(reference, sizeof reference, "%d-SZ-%d-2024-03", 1000 + n % 500, n % 60 + 1);
  return {payer,   purpose,       recipient, "189", "RSD", "=13.545,67", "160-0000000012345-67", "97", reference,
          payer,   purpose,       "189",     "RSD", "=13.545,67", "160-0000000012345-67", "97", reference, recipient,
          "Štampano programom Tornel", "www.korvex.rs"};
}

// The templates, read once: the program reads them from its table, which
// is not what this benchmark measures.
class CachedTemplates : public tornel::reports::TemplateSource {
 public:
  std::vector<tornel::data::TemplateRow> Records(const std::string& padded_id) override {
    auto it = cache_.find(padded_id);
    if (it == cache_.end()) it = cache_.emplace(padded_id, builtin_.Records(padded_id)).first;
    return it->second;
  }

 private:
  tornel::reports::BuiltinTemplates builtin_;
  std::map<std::string, std::vector<tornel::data::TemplateRow>> cache_;
};

inline std::vector<std::string> Cp1250(const std::vector<std::string>& utf8) {
  std::vector<std::string> out;
  for (const std::string& u : utf8) {
    std::string s;
    tornel::runtime::Utf8ToCp1250(u, &s);
    out.push_back(std::move(s));
  }
  return out;
}

// The document: per sheet the invoice, the cut line and the slip, as the
// charges window prints invoices with slips.
inline void DrawDocument(tornel::print::Printer& printer, tornel::reports::TemplateSource& templates,
                  const std::vector<std::vector<std::string>>& invoices,
                  const std::vector<std::vector<std::string>>& slips) {
  using tornel::reports::PRINTREPORT;
  using tornel::reports::ReportOptions;
  const int count = static_cast<int>(invoices.size());
  for (int n = 0; n < count; ++n) {
    ReportOptions o;
    o.begin_doc = n == 0;
    o.end_doc = false;
    o.page_number = false;
    o.title = "ZaduzenjeRacuni";
    o.footer = false;
    PRINTREPORT(printer, templates, invoices[n], "RN_UPL", o);
    o.begin_doc = false;
    o.new_page = false;
    o.origin_y = 198;
    PRINTREPORT(printer, templates, {}, "uCL", o);
    o.origin_y = 200;
    o.end_doc = n == count - 1;
    PRINTREPORT(printer, templates, slips[n], "UPL", o);
  }
}

}  // namespace bench
