// `tornel template ID [--cells FILE] --pdf OUT.pdf`: draws one print template
// without a window and writes it as a PDF.
//
// Works in the working folder: the template table Data/PrintReport.dbf is
// opened under MC (the database set-up runs first when it is missing, its
// messages printed and its questions answered by the console). Template ID
// is drawn once on a new page, with its footer, from the cells of FILE:
// UTF-8, one cell per line, the two characters \n inside a line standing
// for a line break. The document is then ended and written to OUT.pdf.
//
// Exit status: 0 written; 1 an unknown template id, an unreadable cells
// file, a table that cannot be opened or a PDF that cannot be written (the
// reason on `err`); 2 wrong arguments.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tornel::reports {

// REQUIRES: `args` are the arguments after "template".
int TemplateCommand(const std::vector<std::string>& args, std::FILE* err = stderr);

// The cells of a cells file: UTF-8 `text` (a leading byte-order mark
// skipped), one cell per line (LF or CR LF), "\n" written out as two
// characters standing for a line break (CR LF).
// False when a line holds a character Windows-1250 lacks; *bad_line is then
// its 1-based number.
bool ParseCells(const std::string& text, std::vector<std::string>* cells, int* bad_line);

}  // namespace tornel::reports
