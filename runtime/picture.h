// Writing a number through a picture such as "999,999.99" or
// "@E 99,999,999.99". The function part ("@" and letters up to the first
// blank) is optional; its "E" swaps the separators (decimal comma, thousands
// point), other function letters are ignored. In the template, "9", "#",
// "*" and the blank are digit positions, the first "." is the decimal point,
// "," a thousands separator and everything else a literal copied as it is.
//
// The number is rounded half away from zero to the template's decimals. A
// number that does not fit shows "*" in every digit position and separator,
// with the decimal point kept. Leading blanks stay blank, or become "*" under
// a "*" position; a "-" never stands before a thousands separator. The
// result has exactly the template's length.
#pragma once

#include <string>
#include <string_view>

namespace tornel::runtime {

std::string Transform(double value, std::string_view picture);

}  // namespace tornel::runtime
