#include "runtime/picture.h"

#include <gtest/gtest.h>

#include <string>

namespace tornel::runtime {
namespace {

TEST(TransformTest, Numbers) {
  struct Case {
    double v;
    const char* picture;
    std::string want;
  } cases[] = {
      // Pictures of lists, reports, invoices and slips.
      {1234.5, "999,999.99", "  1,234.50"},
      {1234.5, "@E 999,999.99", "  1.234,50"},
      {1234.5, "@E 99,999,999.99", "     1.234,50"},
      {1234567.891, "@E 99,999,999.99", " 1.234.567,89"},
      {0, "999,999.99", "      0.00"},
      {54.3, "999.99", " 54.30"},
      {1234.567, "@E 9999.99", "1234,57"},
      {0, "#999,999,999.99", "           0.00"},
      {999999.99, "999,999.99", "999,999.99"},
      // Overflow: digit positions and commas show '*', the point stays.
      {1000000, "999,999.99", "*******.**"},
      {1000000, "@E 999,999.99", "*******,**"},
      {999999.995, "999,999.99", "*******.**"},
      {-999999.99, "999,999.99", "*******.**"},
      {1000, "999.99", "***.**"},
      {123456, "99999", "*****"},
      // The sign never stands before a thousands separator.
      {-5, "999,999.99", "     -5.00"},
      {-1234.5, "999,999.99", " -1,234.50"},
      {-123.4, "999,999.99", "   -123.40"},
      {-123.4, "@E 999,999.99", "   -123,40"},
      {-99999.5, "999,999.99", "-99,999.50"},
      {-0.001, "999.99", "  0.00"},
      // '*' fills the leading blanks, the comma among them too.
      {5, "***,***.**", "******5.00"},
      {-123.4, "***,***.**", "***-123.40"},
      // No decimals: rounded to a whole number.
      {12.5, "99999", "   13"},
      {12345, "99999", "12345"},
      // Literals are copied and consume nothing; a blank is a digit position.
      {5, "$999.99", "$  5.00"},
      {123456, "999-999", "123-456"},
      {1234, "99 99", " 1234"},
      // Function letters: lower case too; a function part alone has no template.
      {54.3, "@e 999.99", " 54,30"},
      {54.3, "@E", ""},
      {54.3, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " '" << c.picture << "'");
    EXPECT_EQ(Transform(c.v, c.picture), c.want);
  }
}

}  // namespace
}  // namespace tornel::runtime
