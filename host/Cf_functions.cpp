/*
 * Exchanges data with the host through flat buffers in which a field is known only by its
 * position, so reads and writes must follow the host's order exactly. A query sends its arguments,
 * if it has them, through RequestHostData and unpacks the reply with a BufferReader into a record
 * or list; an empty reply leaves the defaults and is not logged. Most queries work inside Guarded,
 * which turns an exception into a log line and keeps what was already read. A command is packed by
 * its Build function and passed to SendHostCommand. No state is kept here: the registries change
 * when the host's events are handled.
 */
#include "host/Cf_functions.h"

#include <cmath>
#include <exception>
#include <functional>

#include "common/Logging.h"
#include "common/Text_utils.h"
#include "common/Translation.h"
#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "host/Host_link.h"
#include "platform/Main_thread.h"
#include "platform/Text.h"

namespace host {
namespace {

// Quotes inside the text are not escaped, so the result suits log lines but not JSON.
std::u16string Quoted(const std::u16string& text) {
  return u"\"" + text + u"\"";
}

// Runs a query body; a failure is logged through report (with the failure's message) and the partly built
// result stays as it is.
void Guarded(const std::function<void()>& body, const std::function<void(const std::u16string&)>& report) {
  // The bodies write into the query's own local result by reference, which is why values stored
  // before an exception survive it. The text of a std::exception is taken as UTF-8; anything else
  // thrown is reported with a fixed text.
  try {
    body();
  } catch (const std::exception& e) {
    report(platform::Utf8ToUtf16(e.what()));
  } catch (...) {
    // A host query's body: its failure is logged and the partly built result stands.
    report(u"unknown error");
  }
}

// The request for queries that take a single name, be it a user's or a channel's; the disconnect
// command has the same layout.
std::vector<uint8_t> NameRequest(const std::u16string& name) {
  return BufferWriter(StringSize(name)).WriteString(name).Take();
}

// Reads count x {string name, string ip, int32 sex}, appending to users as it goes.
void ReadUsersList(const std::vector<uint8_t>& reply, CFUsersList& users) {
  if (reply.empty()) return;
  BufferReader reader(reply);
  // A count of zero or less gives no entries, as the loop does not run.
  const int32_t count = reader.ReadInt32();
  for (int32_t i = 0; i < count; ++i) {
    CFUser user;
    user.name = reader.ReadString();
    user.ip = reader.ReadString();
    user.sex = reader.ReadInt32() != 0;
    // Appended only after all three fields are read, so an exception in the middle of an entry
    // leaves complete entries in the list and drops the broken one.
    users.push_back(std::move(user));
  }
}

// 1970-01-01 counted in days from 1899-12-30, the zero day of OLE dates.
constexpr double kUnixEpochOleDate = 25569.0;
constexpr double kFirstOleDate = -657434.0;  // 0100-01-01
// Exclusive bound: the first day that is no longer accepted, while kFirstOleDate itself still is.
constexpr double kLastOleDate = 2958466.0;   // 10000-01-01
constexpr int64_t kMillisecondsPerDay = 86400000;

// The date as whole milliseconds: whole days, plus the time of day rounded to a millisecond.
int64_t OleDateToMilliseconds(double date) {
  // 25569.5 splits into 25569 days and 0.5, giving 2209161600000 + 43200000 = 2209204800000 ms.
  // Rounding absorbs the inexact binary fraction; a fraction just below 1 may round up to
  // 86400000, which the addition carries into the next day.
  const double days = std::trunc(date);
  const auto time_ms = static_cast<int64_t>(std::llround(std::fabs(date - days) * kMillisecondsPerDay));
  const int64_t whole = static_cast<int64_t>(days) * kMillisecondsPerDay;
  return date < 0 ? whole - time_ms : whole + time_ms;
}

}  // namespace

// ---- Queries ----

std::u16string GetHostDirectory() {
  const auto reply = RequestHostData(kDataHostDirectory);
  if (reply.empty()) return {};
  BufferReader reader(reply);
  return reader.ReadString();
}

// Works without Guarded, so an exception while reading discards the partial list and reaches the
// caller, who never mistakes half a list for the full one.
CFChannelsList GetChannels() {
  CFChannelsList channels;
  const auto reply = RequestHostData(kDataChannels);
  if (reply.empty()) return channels;
  BufferReader reader(reply);
  const int32_t count = reader.ReadInt32();
  for (int32_t i = 0; i < count; ++i) {
    CFChannelShortInfo channel;
    channel.name = reader.ReadString();
    // The count comes between name and topic in the reply, unlike in the struct. Its 32 bits are
    // taken as unsigned, so -1 would become 4294967295.
    channel.users_online = static_cast<uint32_t>(reader.ReadInt32());
    channel.topic = reader.ReadString();
    channels.push_back(std::move(channel));
  }
  return channels;
}

CFUsersList GetChatUsers() {
  CFUsersList users;
  // The request is made inside the guarded body too, so a failed call to the host is logged just
  // like a reply that cannot be read.
  Guarded([&] { ReadUsersList(RequestHostData(kDataChatUsers), users); },
          [](const std::u16string& error) {
            common::Notify(u"Произошла ошибка при получении списка пользователей в чате. Ошибка: " + Quoted(error),
                           false, common::kCategoryGeneral, common::kLevelError);
          });
  return users;
}

CFUsersList GetRegisteredUsers() {
  CFUsersList users;
  Guarded([&] { ReadUsersList(RequestHostData(kDataRegisteredUsers), users); },
          [](const std::u16string& error) {
            common::Notify(
                u"Произошла ошибка при получении списка зарегистрированных пользователей. Ошибка: " + Quoted(error),
                false, common::kCategoryGeneral, common::kLevelError);
          });
  return users;
}

bool IsIpHidden(const std::u16string& name) {
  // false stands for three outcomes: the host answered 0, it gave no answer, or the query failed.
  // Only the last one leaves a log line.
  bool hidden = false;
  Guarded(
      [&] {
        const auto reply = RequestHostData(kDataIpHidden, NameRequest(name));
        if (reply.empty()) return;
        BufferReader reader(reply);
        hidden = reader.ReadInt32() != 0;
      },
      [&](const std::u16string& error) {
        common::Notify(u"Произошла ошибка во время проверки состояния скрытия IP пользователя " + Quoted(name) +
                           u". Ошибка: " + Quoted(error),
                       false, common::kCategoryEvents, common::kLevelWarn);
      });
  return hidden;
}

std::u16string GetComputerId(const std::u16string& name) {
  std::u16string id;
  Guarded(
      [&] {
        const auto reply = RequestHostData(kDataComputerId, NameRequest(name));
        if (reply.empty()) return;
        BufferReader reader(reply);
        id = reader.ReadString();
      },
      [&](const std::u16string& error) {
        // The arguments fill the translated template by position, so a translation has to mention
        // the name before the error.
        common::Notify(common::FormatText(common::Translate(u"GetComputerIDWarning"), {name, error}), false,
                       common::kCategoryGeneral, common::kLevelWarn);
      });
  return id;
}

CFUserInfo GetUserInfo(const std::u16string& name) {
  CFUserInfo info;
  Guarded(
      [&] {
        const auto reply = RequestHostData(kDataUserInfo, NameRequest(name));
        if (reply.empty()) return;
        BufferReader reader(reply);
        info.ip = reader.ReadString();
        // Must be read although nothing uses it: skipping the line would shift every later field
        // by one.
        info.unused_text = reader.ReadString();
        info.computer_id = reader.ReadString();
        info.sex = reader.ReadInt32();
        info.state = reader.ReadString();
        info.extra_text1 = reader.ReadString();
        info.extra_flag = reader.ReadInt32();
        info.extra_number = reader.ReadInt32();
        // The second extra text closes the reply, after the flag and the number, and is not next
        // to the first one. If reading fails after sex, for example, ip, computer_id and sex are
        // kept and the rest stay empty or 0.
        info.extra_text2 = reader.ReadString();
      },
      [&](const std::u16string& error) {
        common::Notify(u"Произошла ошибка во время получения информации о пользователе " + Quoted(name) +
                           u". Ошибка: " + Quoted(error),
                       false, common::kCategoryGeneral, common::kLevelWarn);
      });
  return info;
}

CFChannelInfo GetChannelInfo(const std::u16string& channel) {
  CFChannelInfo info;
  // Set before the request because the reply does not repeat the name; it is therefore present
  // even when the query fails.
  info.name = channel;
  Guarded(
      [&] {
        const auto reply = RequestHostData(kDataChannelInfo, NameRequest(channel));
        if (reply.empty()) return;
        BufferReader reader(reply);
        info.topic = reader.ReadString();
        info.topic_author = reader.ReadString();
        // The date arrives as a double in OLE form; 0.0 becomes 0 in the record.
        info.topic_time = OleDateToUnixSeconds(reader.ReadDouble());
        info.greeting = reader.ReadString();
        info.info_number = reader.ReadInt32();
        info.visible = reader.ReadInt32() != 0 ? 1 : 0;
        info.access = reader.ReadInt32() != 0 ? 1 : 0;
        info.info_flag = reader.ReadInt32() != 0 ? 1 : 0;
        // Has to stay the last step: it is reached only when every field was read. An empty reply
        // leaves it false without a log line. users_online is not in the reply and stays 0, so the
        // handler of event 1062 counts the members itself.
        info.complete = true;
      },
      [&](const std::u16string& error) {
        common::Notify(u"Произошла ошибка во время получения информации о канале " + Quoted(channel) + u". Ошибка: " +
                           Quoted(error),
                       false, common::kCategoryGeneral, common::kLevelWarn);
      });
  return info;
}

StringList GetChannelMembers(const std::u16string& user, const std::u16string& channel) {
  StringList members;
  Guarded(
      [&] {
        const auto request =
            BufferWriter(StringSize(user) + StringSize(channel)).WriteString(user).WriteString(channel).Take();
        const auto reply = RequestHostData(kDataChannelMembers, request);
        if (reply.empty()) return;
        BufferReader reader(reply);
        const int32_t count = reader.ReadInt32();
        for (int32_t i = 0; i < count; ++i) {
          std::u16string name = reader.ReadString();
          // The second text and the number are not needed, but must be passed over to reach the
          // next entry's name. The name is added after both skips, so an entry cut short is left
          // out.
          reader.SkipString();
          reader.SkipInt32();
          members.push_back(std::move(name));
        }
      },
      [](const std::u16string& error) {
        common::Notify(u"Произошла ошибка при получении списка пользователей. Ошибка: " + Quoted(error), false,
                       common::kCategoryGeneral, common::kLevelError);
      });
  return members;
}

int64_t OleDateToUnixSeconds(double ole_date) {
  // The finite check is needed besides the range checks, since comparisons with NaN are false and
  // would let it through to the integer conversion, which is undefined for such values.
  if (ole_date == 0.0 || !std::isfinite(ole_date) || ole_date < kFirstOleDate || ole_date >= kLastOleDate) return 0;
  const int64_t from = OleDateToMilliseconds(ole_date);
  const int64_t epoch = OleDateToMilliseconds(kUnixEpochOleDate);
  // The distance is taken as a positive number and gets its sign below. 25569.5 is 43200000 ms
  // after the epoch and gives 43200; 25568.5 is as far before it and gives -43200. Parts of a
  // second are dropped towards zero, so 1.5 seconds before the epoch gives -1.
  const int64_t seconds = (from >= epoch ? from - epoch : epoch - from) / 1000;
  return ole_date < kUnixEpochOleDate ? -seconds : seconds;
}

// ---- Commands ----

std::vector<uint8_t> BuildConnectVirtualUserBuffer(const std::u16string& name, const std::u16string& ip,
                                                   const std::u16string& password) {
  // The size is summed before anything is written, so a field added to the chain below needs its
  // size here as well. The two int32 fields are the constants 1 and 0, not caller's values.
  const size_t size = StringSize(name) + StringSize(ip) + Int32Size() + StringSize(password) + Int32Size();
  return BufferWriter(size).WriteString(name).WriteString(ip).WriteInt32(1).WriteString(password).WriteInt32(0).Take();
}

std::vector<uint8_t> BuildDisconnectVirtualUserBuffer(const std::u16string& name) {
  return NameRequest(name);
}

std::vector<uint8_t> BuildPublicMessageBuffer(const std::u16string& user, int32_t mode, const std::u16string& channel,
                                              const std::u16string& text) {
  // The mode goes between the user and the channel, not after both names.
  const size_t size = StringSize(user) + Int32Size() + StringSize(channel) + StringSize(text);
  return BufferWriter(size).WriteString(user).WriteInt32(mode).WriteString(channel).WriteString(text).Take();
}

std::vector<uint8_t> BuildJoinChannelBuffer(const std::u16string& user, const std::u16string& channel, int32_t visible,
                                            int32_t enter_type) {
  const size_t size = StringSize(user) + StringSize(channel) + 2 * Int32Size();
  return BufferWriter(size).WriteString(user).WriteString(channel).WriteInt32(visible).WriteInt32(enter_type).Take();
}

std::vector<uint8_t> BuildLeaveChannelBuffer(const std::u16string& user, const std::u16string& channel) {
  return BufferWriter(StringSize(user) + StringSize(channel)).WriteString(user).WriteString(channel).Take();
}

void ConnectVirtualUser(const std::u16string& name, const std::u16string& ip, const std::u16string& password) {
  // Returning means only that the command was issued. The handlers of events 1078 and 1090 find
  // the waiting connection by this name in the authorization queue, so the request must be queued
  // before the event can arrive.
  SendHostCommand(kCommandConnectVirtualUser, BuildConnectVirtualUserBuffer(name, ip, password));
}

void DisconnectVirtualUser(const std::u16string& name) {
  // Built before the thread check so both paths share it. The lambda below refers to this local,
  // which is valid because Send waits for the lambda to finish.
  const auto buffer = BuildDisconnectVirtualUserBuffer(name);
  if (OnHostThread()) {
    // On this path a failure is thrown to the caller, unlike on the handed-over path.
    SendHostCommand(kCommandDisconnectVirtualUser, buffer);
    return;
  }
  // Any other thread hands the command to the main thread (the host thread on Windows) and waits for it. A failure
  // there is logged on the main thread and does not come back to the waiting thread.
  platform::Send([&] {
    try {
      SendHostCommand(kCommandDisconnectVirtualUser, buffer);
    } catch (const std::exception& e) {
      common::Notify(u"Error during main thread messages synchronization: \"" + platform::Utf8ToUtf16(e.what()) + u"\"",
                     false, common::kCategoryConnections, common::kLevelWarn);
    } catch (...) {
      // Runs on the main thread for a waiting listener: a failure is logged here and must not travel back.
      common::Notify(u"Serious error during main thread messages synchronization", false, common::kCategoryConnections,
                     common::kLevelError);
    }
  });
}

bool SendPublicMessage(const std::u16string& user, int32_t mode, const std::u16string& channel,
                       const std::u16string& text) {
  try {
    // Building the buffer is inside the try as well, so its failures also give false. true says
    // that the host call returned without an exception, not that the message has appeared in the
    // channel.
    SendHostCommand(kCommandPublicMessage, BuildPublicMessageBuffer(user, mode, channel, text));
    return true;
  } catch (...) {
    // The caller (a listener thread) takes the failure as the answer false.
    return false;
  }
}

void JoinChannel(const std::u16string& user, const std::u16string& channel, int32_t visible, int32_t enter_type) {
  // Memberships and the channel's watcher are not touched here; they are set when event 1062 is
  // handled, so until then the registries do not show the join.
  SendHostCommand(kCommandJoinChannel, BuildJoinChannelBuffer(user, channel, visible, enter_type));
}

void LeaveChannel(const std::u16string& user, const std::u16string& channel) {
  // Issues the command only; the membership is removed, and the watch handed over if needed, by
  // the handler of event 1073.
  SendHostCommand(kCommandLeaveChannel, BuildLeaveChannelBuffer(user, channel));
}

void RequestPluginStop() {
  // The command has no arguments, hence the empty buffer.
  SendHostCommand(kCommandStopPlugin, {});
}

}  // namespace host
