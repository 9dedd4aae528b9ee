// The lines of an HTTP header block taken one by one, and the framing rules that a request must meet before its
// body is read: one unambiguous length and no other transfer coding.
#pragma once
#include <functional>
#include <string_view>

namespace net {

// Calls visit(name, value) for each field line of the header (the request line skipped), in order; the value
// without the blanks around it. A line without a colon is passed with an empty name and the whole line as value.
// visit returns false to stop.
void ForEachHeaderLine(std::u16string_view header,
                       const std::function<bool(std::u16string_view name, std::u16string_view value)>& visit);

// Whether the header leaves the end of the request open to more than one reading, so that a proxy in front and
// this server could disagree: a Transfer-Encoding field (only Content-Length framing is served), two
// Content-Length fields that differ, a field name followed by blanks before its colon, or a folded line. Such a
// request is closed without a reply.
bool HasAmbiguousFraming(std::u16string_view header);

}  // namespace net
