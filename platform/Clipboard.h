// The system clipboard's text, for the windows' copy commands.
#pragma once
#include <optional>
#include <string>

namespace platform {

// Replaces the clipboard's content by the text; false when the clipboard could not be opened. Windows: the
// system clipboard as Unicode text. Elsewhere, where the plug-in has no desktop, a clipboard of this process.
bool SetClipboardText(const std::u16string& text);
// The clipboard's text, or nothing when it holds none.
std::optional<std::u16string> ClipboardText();

}  // namespace platform
