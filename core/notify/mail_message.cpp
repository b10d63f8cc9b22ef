// The mail of a notification: the parts of notify_channel.h that build and check mail text.
#include <openssl/evp.h>
#include <unistd.h>

#include <ctime>

#include "notify/notify_channel.h"

namespace velmora {

namespace {

// Body lines of base64 are at most 76 characters.
constexpr std::size_t kBase64Line = 76;

std::string Base64(const std::string& bytes) {
  // Room for the encoded length, 4 characters per started group of 3 bytes, plus the NUL that
  // EVP_EncodeBlock writes. 5 bytes give 8 characters in a 9-byte buffer, which is then cut back
  // to the returned 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An RFC 2047 encoded word per piece of at most 45 bytes, never splitting a UTF-8 character.
std::string EncodedHeader(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // 45 bytes encode to 60 characters, so each word with its "=?UTF-8?B?" and "?=" is 72
    // characters long.
    std::size_t end = std::min(text.size(), start + 45);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // Later words go on continuation lines, folded with CRLF and a space. An empty subject yields
    // an empty string.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string MailDate(std::int64_t nowMs) {
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Fixed English names, as the mail date format needs, whatever the locale; tm_wday 0 is Sunday.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buffer;
}

}  // namespace

bool IsPlainMailAddress(const std::string& address) {
  const std::size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= address.size() || address.size() > 254) return false;
  if (address.find('@', at + 1) != std::string::npos) return false;
  for (const char c : address) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 pass, so UTF-8 addresses are allowed. Space, CR, LF, '<', '>', comma and
    // quotes are refused, which keeps the address from breaking the header lines and angle
    // brackets built around it.
    const bool allowed = std::isalnum(u) != 0 || u >= 0x80 ||
                         std::string_view("@.!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
    if (!allowed) return false;
  }
  // The address may not end with a dot and the domain may not start with one: "a@b." and "a@.b"
  // fail.
  return address.back() != '.' && address[at + 1] != '.';
}

std::string MailMessage(const Notification& n, const std::string& from, const std::vector<std::string>& to,
                        std::int64_t nowMs) {
  std::string out;
  out += "Date: " + MailDate(nowMs) + "\r\n";
  out += "From: Velmora <" + from + ">\r\n";
  out += "To: ";
  for (std::size_t i = 0; i < to.size(); ++i) out += (i > 0 ? ", <" : "<") + to[i] + ">";
  out += "\r\n";
  const std::size_t at = from.find('@');
  // Built from the time, the process id and the low 24 bits of the notification's address,
  // followed by the sender's domain, or "velmora" when from has no '@'.
  out += "Message-ID: <" + std::to_string(nowMs) + "." + std::to_string(::getpid()) + "." +
         std::to_string(reinterpret_cast<std::uintptr_t>(&n) & 0xFFFFFF) + "@" +
         (at == std::string::npos ? std::string("velmora") : from.substr(at + 1)) + ">\r\n";
  out += "Subject: " + EncodedHeader(n.subject) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "X-Velmora-Event: " + std::string(NotifyEventKindName(n.event.kind)) + "\r\n";
  out += "\r\n";
  std::string text;
  // Bare LF line ends become CRLF, as mail requires, before the body is encoded.
  for (const char c : n.text) {
    if (c == '\n')
      text += "\r\n";
    else
      text += c;
  }
  const std::string body = Base64(text + "\r\n");
  // The base64 body is cut into lines of kBase64Line characters, each ended by CRLF.
  for (std::size_t i = 0; i < body.size(); i += kBase64Line) out += body.substr(i, kBase64Line) + "\r\n";
  return out;
}

}  // namespace velmora
