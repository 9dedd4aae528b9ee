/*
 * Fills the chat with sample channels and users, then keeps it moving from a background thread.
 * Seeding adds both directly to the chat, while entries, joins and later messages go through
 * Devhost::Apply, which queues their events for the plug-in. The chatter speaks as seeded users,
 * so seeding comes first, and the devhost must outlive the chatter.
 */
#include "devhost/Demo.h"

#include <chrono>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"

namespace devhost {
namespace {

// A tiny picture: the JPEG start and end markers around a few bytes (nothing checks what the bytes show).
std::string DemoPicture(int n) {
  // The length is given because the literal holds zero bytes; without it the string would end
  // after four.
  std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  for (int i = 0; i < 48; ++i) bytes.push_back(static_cast<char>((n * 31 + i * 7) & 0xFF));
  bytes += "\xFF\xD9";
  return bytes;
}

const char* const kLines[] = {
    "Всем привет!",
    "Кто-нибудь видел новый релиз?",
    "Hello from the demo chat",
    "Сегодня отличная погода",
    "Как дела?",
    "Смотрите, что нашёл",
    "brb",
    "Пора пить чай",
};

}  // namespace

void SeedDemoChat(Devhost& devhost) {
  Chat& chat = devhost.chat();
  // Images are kept only when the folder exists; the demo makes the plug-in's default one.
  platform::CreateFolderTree(platform::Utf8ToUtf16(devhost.options().home) + u"Murmurel\\images");
  chat.AddChannel({"Общий", "Добро пожаловать!", "", 0.0, "Привет, это общий канал", true, false, {}});
  chat.AddChannel({"Флейм", "Обо всём", "", 0.0, "", true, false, {}});
  chat.AddChannel({"Секретный", "", "", 0.0, "Только для своих", false, true, {}});
  for (const char* name : {"Алиса", "Борис", "Вера", "guest-1"}) {
    ChatUser user;
    user.name = name;
    user.password = "demo";
    user.ip = std::string("10.0.0.") + std::to_string(chat.State()["users"].size() + 2);
    user.sex = name[0] == 'g' ? 0 : 1;
    chat.AddUser(user);
  }
  // Entries come before joins, and all their events form one batch; guest-1 is added but does not
  // enter.
  devhost.Apply([](Chat& c) {
    HostEvents events;
    for (const char* name : {"Алиса", "Борис", "Вера"})
      for (auto& e : c.Enter(name)) events.push_back(std::move(e));
    for (auto& e : c.Join("Алиса", "Общий")) events.push_back(std::move(e));
    for (auto& e : c.Join("Борис", "Общий")) events.push_back(std::move(e));
    for (auto& e : c.Join("Вера", "Флейм")) events.push_back(std::move(e));
    return events;
  });
}

// The thread starts here, so thread_ is declared last: Loop needs the other members already built.
DemoChatter::DemoChatter(Devhost& devhost) : devhost_(devhost), thread_([this] { Loop(); }) {}

DemoChatter::~DemoChatter() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between Loop's check and its
    // sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DemoChatter::Loop() {
  const std::vector<std::pair<std::string, std::string>> speakers = {
      {"Алиса", "Общий"}, {"Борис", "Общий"}, {"Вера", "Флейм"}};
  for (int n = 0;; ++n) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, std::chrono::seconds(4), [this] { return stopping_; })) return;
    }
    const auto& [name, channel] = speakers[static_cast<size_t>(n) % speakers.size()];
    const std::string text = kLines[static_cast<size_t>(n) % (sizeof kLines / sizeof kLines[0])];
    const std::string image = n % 5 == 4 ? DemoPicture(n) : std::string();
    // An exception leaving the thread function would end the process.
    try {
      // A control request may have taken the speaker out meanwhile; then this round is skipped.
      devhost_.Apply([&](Chat& chat) { return chat.Say(name, channel, text, 0, image); });
    } catch (...) {
    }
  }
}

}  // namespace devhost
