#include "framework/header_text.h"

#include <ostream>

namespace wrenholm {

std::ostream& operator<<(std::ostream& out, const HeaderText& text) { return out << text.view(); }

}  // namespace wrenholm
