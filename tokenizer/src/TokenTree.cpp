#include <ftok/TokenTree.h>

namespace ftok {

std::u16string TreeText(int level, std::u16string_view value) {
  std::u16string text;
  text.reserve(1 + 2 * static_cast<std::size_t>(level > 0 ? level : 0) + value.size());
  text += u'|';
  for (int i = 0; i < level; ++i) text += u" |";
  text += value;
  return text;
}

}  // namespace ftok
