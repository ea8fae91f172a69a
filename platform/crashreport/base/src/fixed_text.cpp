/*
 * CopyText empties the buffer and AppendNumber formats into a local array, then both call Append,
 * so Append alone decides where text is cut.
 */
#include "crashreport/fixed_text_p.h"

namespace crashreport::detail {

void CopyText(char* to, std::size_t size, const char* text) {
  if (size == 0) return;
  to[0] = '\0';
  Append(to, size, text);
}

void Append(char* buffer, std::size_t size, const char* text) {
  if (size == 0) return;
  std::size_t used = 0;
  while (used < size && buffer[used]) ++used;
  // If no NUL lies within size bytes, the last byte is made NUL and nothing is appended: size 4
  // holding "abcd" becomes "abc".
  if (used == size) {  // not terminated: cut, and leave it so
    buffer[size - 1] = '\0';
    return;
  }
  while (text && *text && used + 1 < size) buffer[used++] = *text++;
  buffer[used] = '\0';
}

void AppendNumber(char* buffer, std::size_t size, unsigned long long value, int base) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value && n < 24);
  char text[28];
  int at = 0;
  if (base == 16) {
    text[at++] = '0';
    text[at++] = 'x';
  }
  while (n > 0) text[at++] = digits[--n];
  text[at] = '\0';
  Append(buffer, size, text);
}

}  // namespace crashreport::detail
