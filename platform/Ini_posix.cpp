// INI files on Linux, written the way the Windows profile functions write them (CR LF lines, ANSI bytes).
#include <vector>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Text.h"

namespace platform {
namespace {

// Blanks are spaces and tabs; a trailing CR goes too. A string of blanks gives an empty one, since
// b stops at e.
std::u16string Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t' || s[e - 1] == u'\r')) --e;
  return std::u16string(s.substr(b, e - b));
}

// Splits at LF and drops one CR before it. A final line end adds no empty line, so "a\r\nb\r\n"
// gives two lines and a rewrite doesn't make the file grow.
std::vector<std::u16string> ReadLines(const std::u16string& path, bool& exists) {
  std::string bytes;
  exists = ReadWholeFile(path, bytes);
  std::vector<std::u16string> lines;
  if (!exists) return lines;
  const std::u16string text = FromAnsi(bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Blanks inside the brackets are ignored too: "[ Main ]" matches "main". The size test must come
// first, as it keeps front() off an empty string and size() - 2 from wrapping.
bool IsSection(const std::u16string& line, const std::u16string& section) {
  const std::u16string t = Trim(line);
  return t.size() >= 2 && t.front() == u'[' && t.back() == u']' &&
         EqualsIgnoreAsciiCase(Trim(std::u16string_view(t).substr(1, t.size() - 2)), section);
}

// No closing bracket is required here: "[Broken" still ends the section before it, and as
// IsSection rejects it, the keys below it belong to no section.
bool IsAnySection(const std::u16string& line) {
  const std::u16string t = Trim(line);
  return !t.empty() && t.front() == u'[';
}

// The key of a key=value line, or nothing.
std::optional<std::u16string> KeyOf(const std::u16string& line) {
  // The first equals sign splits the line, so "a=b=c" has the key "a" and the value "b=c".
  const size_t eq = line.find(u'=');
  if (eq == std::u16string::npos) return std::nullopt;
  return Trim(std::u16string_view(line).substr(0, eq));
}

}  // namespace

std::optional<std::u16string> ReadIniValue(const std::u16string& path, const std::u16string& section,
                                           const std::u16string& key) {
  bool exists = false;
  const auto lines = ReadLines(path, exists);
  bool in_section = false;
  for (const auto& line : lines) {
    if (IsAnySection(line)) {
      in_section = IsSection(line, section);
      continue;
    }
    if (!in_section) continue;
    const auto k = KeyOf(line);
    // The first match wins. "key=" returns an empty string, which differs from the nullopt of a
    // missing key.
    if (k && EqualsIgnoreAsciiCase(*k, key)) return Trim(std::u16string_view(line).substr(line.find(u'=') + 1));
  }
  return std::nullopt;
}

bool WriteIniValue(const std::u16string& path, const std::u16string& section, const std::u16string& key,
                   const std::u16string& value) {
  bool exists = false;
  auto lines = ReadLines(path, exists);
  const std::u16string entry = key + u"=" + value;
  bool in_section = false;
  // Stays at the end of the file when no other header follows the section.
  size_t section_end = lines.size();
  bool section_found = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsAnySection(lines[i])) {
      if (in_section) {
        section_end = i;
        break;
      }
      in_section = IsSection(lines[i], section);
      section_found = section_found || in_section;
      continue;
    }
    if (!in_section) continue;
    const auto k = KeyOf(lines[i]);
    if (k && EqualsIgnoreAsciiCase(*k, key)) {
      // The whole line is replaced, so the key takes the caller's spelling.
      lines[i] = entry;
      goto write;
    }
  }
  if (section_found) {
    // Insert after the section's last non-empty line.
    size_t at = section_end;
    while (at > 0 && Trim(lines[at - 1]).empty()) --at;
    // With "[A]", "x=1", "" and "[B]", section_end is 3 and at drops to 2, which keeps the blank
    // line before "[B]". The section's own header stops the search at the latest.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
  } else {
    // A missing file gets here as well, with no lines, and starts with these two.
    lines.push_back(u"[" + section + u"]");
    lines.push_back(entry);
  }
write:
  std::u16string text;
  for (const auto& line : lines) text += line + u"\r\n";
  return WriteWholeFile(path, ToAnsi(text));
}

}  // namespace platform
