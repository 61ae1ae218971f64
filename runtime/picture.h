// Writing a number through a picture such as "999,999.99" or
// "@E 99,999,999.99". The function part "@E" swaps the separators (decimal
// comma, thousands point); other function letters are ignored. The result
// has exactly the template's length.
#pragma once

#include <string>
#include <string_view>

namespace tornel::runtime {

std::string Transform(double value, std::string_view picture);

}  // namespace tornel::runtime
