// A line of the program's own output reaches its stream in one piece: the
// stream below standard error writes each piece with a call of its own, and
// a line in two pieces lets another thread's line fall between them.

#include "rtl/PlainText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

// Keeps each piece that the stream hands it, unbuffered as standard error is.
class Pieces : public std::streambuf {
  public:
    std::vector<std::string> pieces;
    int flushes = 0;

  protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        pieces.emplace_back(bytes, static_cast<size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pieces.emplace_back(1, traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }
    int sync() override {
        ++flushes;
        return 0;
    }
};

TEST(WriteLine, TheTextAndItsLineEndGoInOnePieceAndAreFlushed) {
    Pieces buffer;
    std::ostream out(&buffer);
    rtl::WriteLine(out, "Web: listening on 0.0.0.0:8080, relaying to 127.0.0.1:80");
    rtl::WriteLine(out, "");
    EXPECT_EQ(buffer.pieces,
              (std::vector<std::string>{
                  "Web: listening on 0.0.0.0:8080, relaying to 127.0.0.1:80\n", "\n"}));
    EXPECT_EQ(buffer.flushes, 2);
}

} // namespace
