// Host text (UTF-8: file names, paths) as PC characters, one a cell, for the
// 80x25 screen.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Each character of a UTF-8 text as the PC character (code page 437) that
// shows it, "?" for one the PC has not and for each byte that is not UTF-8.
std::string PcText(std::string_view host_text);

}  // namespace dos
