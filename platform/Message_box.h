// Modal system message boxes. An answer hook replaces the box (tests, and the Linux build, where no desktop
// exists), so that nothing ever blocks a test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Button identifiers the system answers with.
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

// Style flags of a box (the Windows values).
inline constexpr uint32_t kBoxOk = 0x0;
inline constexpr uint32_t kBoxYesNo = 0x4;
inline constexpr uint32_t kBoxIconError = 0x10;
inline constexpr uint32_t kBoxIconQuestion = 0x20;
inline constexpr uint32_t kBoxIconWarning = 0x30;
inline constexpr uint32_t kBoxIconInformation = 0x40;
inline constexpr uint32_t kBoxTaskModal = 0x2000;

struct MessageBoxRequest {
  void* owner;  // the owning window's handle, or null
  std::u16string text;
  std::u16string caption;
  uint32_t flags;
};

// Answers a box instead of showing it; returns the button identifier.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;

// Installs the hook (an empty function removes it). Callable from any thread.
void SetMessageBoxHook(MessageBoxHook hook);

// Shows the box and returns the pressed button. With a hook installed the hook answers. Without one, Windows
// shows the system's box; elsewhere the text goes to the standard error stream and the answer is OK, or No for
// a Yes/No box.
int ShowSystemMessageBox(void* owner, const std::u16string& text, const std::u16string& caption, uint32_t flags);

// The hook's answer when one is installed (shared by both implementations).
bool AnswerFromHook(const MessageBoxRequest& request, int& answer);

}  // namespace platform
