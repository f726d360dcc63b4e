#include "core_introspection/yaml.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rosidl_runtime_c/string.h"
#include "rosidl_runtime_c/string_functions.h"
#include "rosidl_typesupport_introspection_c/field_types.h"
#include "rosidl_typesupport_introspection_c/identifier.h"
#include "rosidl_typesupport_introspection_c/message_introspection.h"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"
#include "rosidl_typesupport_introspection_cpp/message_introspection.hpp"

namespace core_introspection
{

namespace
{

// The two languages' introspection records have the same fields; what differs is how a string
// is held, how a nested type is reached and how a message is initialised.
struct c_language
{
  using members = rosidl_typesupport_introspection_c__MessageMembers;
  using member = rosidl_typesupport_introspection_c__MessageMember;
  static const char * identifier() { return rosidl_typesupport_introspection_c__identifier; }

  static std::string read_string(const void * field)
  {
    const auto * s = static_cast<const rosidl_runtime_c__String *>(field);
    return s->data == nullptr ? std::string() : std::string(s->data, s->size);
  }
  static bool write_string(void * field, const std::string & value)
  {
    return rosidl_runtime_c__String__assignn(
      static_cast<rosidl_runtime_c__String *>(field), value.data(), value.size());
  }
  static bool resize(const member & m, void * field, size_t size)
  {
    return m.resize_function != nullptr && m.resize_function(field, size);
  }
  static void init(const members & m, void * message)
  {
    m.init_function(message, ROSIDL_RUNTIME_C_MSG_INIT_ALL);
  }
};

struct cpp_language
{
  using members = rosidl_typesupport_introspection_cpp::MessageMembers;
  using member = rosidl_typesupport_introspection_cpp::MessageMember;
  static const char * identifier()
  {
    return rosidl_typesupport_introspection_cpp::typesupport_identifier;
  }

  static std::string read_string(const void * field)
  {
    return *static_cast<const std::string *>(field);
  }
  static bool write_string(void * field, const std::string & value)
  {
    *static_cast<std::string *>(field) = value;
    return true;
  }
  static bool resize(const member & m, void * field, size_t size)
  {
    if (m.resize_function == nullptr) {
      return false;
    }
    m.resize_function(field, size);
    return true;
  }
  static void init(const members & m, void * message)
  {
    m.init_function(message, rosidl_runtime_cpp::MessageInitialization::ALL);
  }
};

template <typename L>
const typename L::members * members_of(const rosidl_message_type_support_t * handle)
{
  if (handle == nullptr) {
    return nullptr;
  }
  // The identifiers live in static libraries, one copy per shared object: compare the text.
  if (std::strcmp(handle->typesupport_identifier, L::identifier()) != 0) {
    handle = get_message_typesupport_handle(handle, L::identifier());
  }
  return handle == nullptr ? nullptr : static_cast<const typename L::members *>(handle->data);
}

// "core__msg" (C) or "core::msg" (C++) and "RobotReport" give "core/msg/RobotReport".
std::string ros_name(const char * ns, const char * name)
{
  std::string out = ns;
  for (size_t p = 0; (p = out.find_first_of(":_", p)) != std::string::npos;) {
    const size_t n = (out.compare(p, 2, "::") == 0 || out.compare(p, 2, "__") == 0) ? 2 : 0;
    if (n == 0) {
      ++p;
      continue;
    }
    out.replace(p, n, "/");
  }
  return out + "/" + name;
}

union scalar {
  bool b;
  char c;
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  uint64_t u64;
  int64_t i64;
  float f32;
  double f64;
};

template <typename F>
std::string shortest(F value)
{
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-.inf" : ".inf";
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  std::string text(buffer, result.ptr);
  // Keep it a float to every YAML reader: 1 -> 1.0, 1e-06 -> 1.0e-06.
  if (text.find('.') == std::string::npos) {
    const size_t e = text.find('e');
    text.insert(e == std::string::npos ? text.size() : e, ".0");
  }
  return text;
}

std::string format_scalar(uint8_t kind, const void * p)
{
  switch (kind) {
    case rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN:
      return *static_cast<const bool *>(p) ? "true" : "false";
    case rosidl_typesupport_introspection_c__ROS_TYPE_FLOAT:
      return shortest(*static_cast<const float *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE:
      return shortest(*static_cast<const double *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_OCTET:
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT8:
    case rosidl_typesupport_introspection_c__ROS_TYPE_CHAR:
      return std::to_string(*static_cast<const uint8_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT8:
      return std::to_string(*static_cast<const int8_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT16:
      return std::to_string(*static_cast<const uint16_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT16:
      return std::to_string(*static_cast<const int16_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT32:
      return std::to_string(*static_cast<const uint32_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT32:
      return std::to_string(*static_cast<const int32_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT64:
      return std::to_string(*static_cast<const uint64_t *>(p));
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT64:
      return std::to_string(*static_cast<const int64_t *>(p));
    default:
      return "null";
  }
}

bool is_integer_kind(uint8_t kind)
{
  return (kind >= rosidl_typesupport_introspection_c__ROS_TYPE_OCTET &&
          kind <= rosidl_typesupport_introspection_c__ROS_TYPE_INT64) ||
         kind == rosidl_typesupport_introspection_c__ROS_TYPE_CHAR;
}

bool is_scalar_kind(uint8_t kind)
{
  return is_integer_kind(kind) || kind == rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN ||
         kind == rosidl_typesupport_introspection_c__ROS_TYPE_FLOAT ||
         kind == rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE;
}

const char * kind_name(uint8_t kind)
{
  switch (kind) {
    case rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN:
      return "bool";
    case rosidl_typesupport_introspection_c__ROS_TYPE_FLOAT:
      return "float32";
    case rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE:
      return "float64";
    case rosidl_typesupport_introspection_c__ROS_TYPE_OCTET:
      return "byte";
    case rosidl_typesupport_introspection_c__ROS_TYPE_CHAR:
      return "char";
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT8:
      return "uint8";
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT8:
      return "int8";
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT16:
      return "uint16";
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT16:
      return "int16";
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT32:
      return "uint32";
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT32:
      return "int32";
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT64:
      return "uint64";
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT64:
      return "int64";
    case rosidl_typesupport_introspection_c__ROS_TYPE_STRING:
      return "string";
    default:
      return "unsupported kind";
  }
}

// The integer range of a kind.
void range_of(uint8_t kind, long double & low, long double & high)
{
  switch (kind) {
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT8:
      low = INT8_MIN;
      high = INT8_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT16:
      low = 0;
      high = UINT16_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT16:
      low = INT16_MIN;
      high = INT16_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT32:
      low = 0;
      high = UINT32_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT32:
      low = INT32_MIN;
      high = INT32_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT64:
      low = 0;
      high = UINT64_MAX;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT64:
      low = INT64_MIN;
      high = INT64_MAX;
      return;
    default:
      low = 0;
      high = UINT8_MAX;
      return;
  }
}

[[noreturn]] void fail(const std::string & path, const std::string & what)
{
  throw yaml_error(path + ": " + what);
}

// The scalar text of a plain (unquoted) YAML scalar, or a refusal naming what was expected.
std::string plain_scalar(const YAML::Node & node, const std::string & path, const char * expected)
{
  if (!node.IsScalar() || node.Tag() == "!") {
    fail(path, std::string("expected ") + expected);
  }
  return node.Scalar();
}

// Read straight into the field's type, so that the shortest text of any value (the largest
// float32 among them) reads back to that value.
template <typename F>
F parse_floating(
  const YAML::Node & node, const std::string & text, const std::string & path, const char * kind)
{
  const char * begin = text.c_str() + (!text.empty() && text[0] == '+' ? 1 : 0);
  const char * end = text.c_str() + text.size();
  F value = 0;
  const auto parsed = std::from_chars(begin, end, value);
  if (parsed.ptr == end && begin != end) {
    if (parsed.ec == std::errc::result_out_of_range) {
      fail(path, "'" + text + "' is out of range for " + kind);
    }
    if (parsed.ec == std::errc()) {
      return value;
    }
  }
  // YAML's own spellings: .inf, -.Inf, .nan ...
  double special = 0;
  try {
    special = node.as<double>();
  } catch (const YAML::Exception &) {
    fail(path, std::string("expected a number for ") + kind + ", got '" + text + "'");
  }
  if (std::isfinite(special)) {
    fail(path, std::string("expected a number for ") + kind + ", got '" + text + "'");
  }
  return static_cast<F>(special);
}

void parse_scalar(uint8_t kind, const YAML::Node & node, void * p, const std::string & path)
{
  const char * expected = kind_name(kind);
  if (kind == rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN) {
    const std::string text = plain_scalar(node, path, "true or false");
    // The booleans of YAML 1.1, which ros2 reads its values with.
    static const char * const yes[] = {"true", "True", "TRUE", "yes", "Yes",
                                       "YES",  "on",   "On",   "ON"};
    static const char * const no[] = {"false", "False", "FALSE", "no", "No",
                                      "NO",    "off",   "Off",   "OFF"};
    for (size_t i = 0; i < sizeof(yes) / sizeof(yes[0]); ++i) {
      if (text == yes[i] || text == no[i]) {
        *static_cast<bool *>(p) = text == yes[i];
        return;
      }
    }
    fail(path, "expected true or false, got '" + text + "'");
  }
  if (
    kind == rosidl_typesupport_introspection_c__ROS_TYPE_FLOAT ||
    kind == rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE) {
    const std::string text = plain_scalar(node, path, "a number");
    if (kind == rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE) {
      *static_cast<double *>(p) = parse_floating<double>(node, text, path, expected);
    } else {
      *static_cast<float *>(p) = parse_floating<float>(node, text, path, expected);
    }
    return;
  }
  const std::string text = plain_scalar(node, path, "an integer");
  // Decimal, or hexadecimal with 0x as YAML allows.
  const bool negative = !text.empty() && text[0] == '-';
  const char * digits = text.c_str() + ((negative || (!text.empty() && text[0] == '+')) ? 1 : 0);
  int base = 10;
  if (std::strncmp(digits, "0x", 2) == 0) {
    base = 16;
    digits += 2;
  }
  uint64_t magnitude = 0;
  const char * end = text.c_str() + text.size();
  const auto parsed = std::from_chars(digits, end, magnitude, base);
  if (digits == end || parsed.ptr != end) {
    fail(path, std::string("expected an integer for ") + expected + ", got '" + text + "'");
  }
  long double low = 0;
  long double high = 0;
  range_of(kind, low, high);
  const long double value =
    negative ? -static_cast<long double>(magnitude) : static_cast<long double>(magnitude);
  if (parsed.ec == std::errc::result_out_of_range || value < low || value > high) {
    fail(path, text + " is out of range for " + expected);
  }
  switch (kind) {
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT8:
      *static_cast<int8_t *>(p) = static_cast<int8_t>(value);
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT16:
      *static_cast<uint16_t *>(p) = static_cast<uint16_t>(value);
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT16:
      *static_cast<int16_t *>(p) = static_cast<int16_t>(value);
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT32:
      *static_cast<uint32_t *>(p) = static_cast<uint32_t>(value);
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT32:
      *static_cast<int32_t *>(p) = static_cast<int32_t>(value);
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_UINT64:
      *static_cast<uint64_t *>(p) = magnitude;
      return;
    case rosidl_typesupport_introspection_c__ROS_TYPE_INT64:
      *static_cast<int64_t *>(p) =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
      return;
    default:
      *static_cast<uint8_t *>(p) = static_cast<uint8_t>(value);
      return;
  }
}

bool reads_as_other_than_string(const std::string & s)
{
  if (s.empty()) {
    return true;
  }
  static const char * const special[] = {
    "~",     "null", "Null",  "NULL",  "true",  "True",  "TRUE", "false", "False",
    "FALSE", "yes",  "Yes",   "YES",   "no",    "No",    "NO",   "on",    "On",
    "ON",    "off",  "Off",   "OFF",   "y",     "Y",     "n",    "N",     ".inf",
    ".Inf",  ".INF", "-.inf", "-.Inf", "-.INF", "+.inf", ".nan", ".NaN",  ".NAN"};
  for (const char * word : special) {
    if (s == word) {
      return true;
    }
  }
  // Anything that starts like a number is quoted: the readers' number grammars differ.
  const char first = s[0] == '-' || s[0] == '+' || s[0] == '.' ? (s.size() > 1 ? s[1] : 'x') : s[0];
  return std::isdigit(static_cast<unsigned char>(first)) != 0;
}

// A string as a YAML scalar: plain where every reader takes it back as this string, single-quoted
// otherwise, double-quoted with escapes when it holds control characters. Inside a flow
// collection the flow indicators need quotes too.
std::string quote(const std::string & s, bool flow = false)
{
  bool control = false;
  for (unsigned char c : s) {
    control = control || c < 0x20 || c == 0x7f;
  }
  if (control) {
    std::string out = "\"";
    for (unsigned char c : s) {
      static const char hex[] = "0123456789abcdef";
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  }
  const bool plain = !reads_as_other_than_string(s) &&
                     std::strchr("-?:,[]{}#&*!|>'\"%@` ", s[0]) == nullptr && s.back() != ' ' &&
                     s.back() != ':' && s.find(": ") == std::string::npos &&
                     s.find(" #") == std::string::npos &&
                     // A document's end or start marker ends the document instead.
                     s.compare(0, 3, "...") != 0 && s.compare(0, 3, "---") != 0 &&
                     (!flow || s.find_first_of(",[]{}") == std::string::npos);
  if (plain) {
    return s;
  }
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

// The element type as ros2's --no-arr names it: the IDL names of the .msg types.
std::string idl_type_name(uint8_t kind)
{
  switch (kind) {
    case rosidl_typesupport_introspection_c__ROS_TYPE_FLOAT:
      return "float";
    case rosidl_typesupport_introspection_c__ROS_TYPE_DOUBLE:
      return "double";
    case rosidl_typesupport_introspection_c__ROS_TYPE_LONG_DOUBLE:
      return "long double";
    case rosidl_typesupport_introspection_c__ROS_TYPE_CHAR:
      return "char";
    case rosidl_typesupport_introspection_c__ROS_TYPE_WCHAR:
      return "wchar";
    case rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN:
      return "boolean";
    case rosidl_typesupport_introspection_c__ROS_TYPE_OCTET:
      return "octet";
    case rosidl_typesupport_introspection_c__ROS_TYPE_WSTRING:
      return "wstring";
    default:
      return kind_name(kind);
  }
}

// Lengths and cuts count characters, as ros2 does, and never split one.
size_t code_points(const std::string & s)
{
  size_t n = 0;
  for (unsigned char c : s) {
    n += (c & 0xc0) != 0x80 ? 1 : 0;
  }
  return n;
}

std::string truncated(const std::string & s, size_t limit)
{
  size_t seen = 0;
  for (size_t at = 0; at < s.size(); ++at) {
    if ((static_cast<unsigned char>(s[at]) & 0xc0) != 0x80 && seen++ == limit) {
      return s.substr(0, at) + "...";
    }
  }
  return s;
}

// A scalar as ros2 prints it outside YAML: True and False, inf and nan; floats in the shortest
// form all the same.
std::string csv_scalar(uint8_t kind, const void * p)
{
  if (kind == rosidl_typesupport_introspection_c__ROS_TYPE_BOOLEAN) {
    return *static_cast<const bool *>(p) ? "True" : "False";
  }
  std::string text = format_scalar(kind, p);
  if (text == ".nan") {
    return "nan";
  }
  if (text == ".inf" || text == "-.inf") {
    return text[0] == '-' ? "-inf" : "inf";
  }
  return text;
}

template <typename L>
struct walker
{
  using members = typename L::members;
  using member = typename L::member;

  static const members & nested(const member & m, const std::string & path)
  {
    const members * n = members_of<L>(m.members_);
    if (n == nullptr) {
      fail(path, "no introspection for the nested type");
    }
    return *n;
  }

  static bool is_sequence(const member & m) { return m.is_array_; }
  static bool is_fixed_array(const member & m)
  {
    return m.is_array_ && m.array_size_ > 0 && !m.is_upper_bound_;
  }

  static std::string type_name(const member & m)
  {
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      const members * n = members_of<L>(m.members_);
      return n == nullptr ? "unknown" : ros_name(n->message_namespace_, n->message_name_);
    }
    return idl_type_name(m.type_id_);
  }

  // What --no-arr shows instead of a list.
  static std::string list_info(const member & m, size_t count)
  {
    const std::string type = type_name(m);
    if (is_fixed_array(m)) {
      return "<array type: " + type + "[" + std::to_string(m.array_size_) + "]>";
    }
    const std::string bound = m.is_upper_bound_ ? "[" + std::to_string(m.array_size_) + "]" : "";
    return "<sequence type: " + type + bound + ", length: " + std::to_string(count) + ">";
  }

  // The elements of a list that are shown; `cut` tells that more follow.
  static size_t shown(size_t count, const emit_options & o, bool & cut)
  {
    cut = o.truncate_length && count > *o.truncate_length;
    return cut ? *o.truncate_length : count;
  }

  // A string as --no-str and --truncate-length leave it.
  static std::string shown_string(const std::string & s, const emit_options & o)
  {
    if (o.no_str) {
      return "<string length: <" + std::to_string(code_points(s)) + ">>";
    }
    return o.truncate_length ? truncated(s, *o.truncate_length) : s;
  }

  static std::string string_at(const member & m, const void * field, size_t i)
  {
    return L::read_string(m.get_const_function(field, i));
  }

  // Text of one scalar element of a list.
  static std::string scalar_at(const member & m, const void * field, size_t i, bool csv)
  {
    scalar value{};
    m.fetch_function(field, i, &value);
    return csv ? csv_scalar(m.type_id_, &value) : format_scalar(m.type_id_, &value);
  }

  // A value in a flow collection: a scalar, a string, a message or a list, on one line.
  static std::string flow_element(
    const member & m, const void * field, size_t i, const emit_options & o)
  {
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      return flow_mapping(nested(m, m.name_), m.get_const_function(field, i), o);
    }
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
      return quote(shown_string(string_at(m, field, i), o), true);
    }
    return scalar_at(m, field, i, false);
  }

  static std::string flow_list(const member & m, const void * field, const emit_options & o)
  {
    const size_t count = m.size_function(field);
    if (o.no_arr) {
      return quote(list_info(m, count), true);
    }
    bool cut = false;
    const size_t n = shown(count, o, cut);
    std::string out = "[";
    for (size_t i = 0; i < n; ++i) {
      out += (i == 0 ? "" : ", ") + flow_element(m, field, i, o);
    }
    if (cut) {
      out += n == 0 ? "'...'" : ", '...'";
    }
    return out + "]";
  }

  static std::string flow_mapping(
    const members & type, const void * message, const emit_options & o)
  {
    std::string out = "{";
    for (uint32_t k = 0; k < type.member_count_; ++k) {
      const member & m = type.members_[k];
      const void * field = static_cast<const char *>(message) + m.offset_;
      out += std::string(k == 0 ? "" : ", ") + m.name_ + ": ";
      if (is_sequence(m)) {
        out += flow_list(m, field, o);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
        out += flow_mapping(nested(m, m.name_), field, o);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
        out += quote(shown_string(L::read_string(field), o), true);
      } else {
        out += format_scalar(m.type_id_, field);
      }
    }
    return out + "}";
  }

  // The items of a list in the block form, each line at the indent; [] when it is empty. Starts
  // with the text that follows "name:" (a space or a newline).
  static std::string block_list(
    const member & m, const void * field, size_t indent, const emit_options & o)
  {
    const size_t count = m.size_function(field);
    if (o.no_arr) {
      return " " + quote(list_info(m, count)) + "\n";
    }
    if (count == 0) {
      return " []\n";
    }
    const std::string pad(indent, ' ');
    bool cut = false;
    const size_t n = shown(count, o, cut);
    std::string out = "\n";
    for (size_t i = 0; i < n; ++i) {
      if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
        // A message in a list: its first field on the dash's line, the rest under it.
        std::string item;
        emit(nested(m, m.name_), m.get_const_function(field, i), indent + 2, item, o);
        out += item.empty() ? pad + "- {}\n" : pad + "- " + item.substr(indent + 2);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
        out += pad + "- " + quote(shown_string(string_at(m, field, i), o)) + "\n";
      } else {
        out += pad + "- " + scalar_at(m, field, i, false) + "\n";
      }
    }
    if (cut) {
      out += pad + "- '...'\n";
    }
    return out;
  }

  static void emit(
    const members & type, const void * message, size_t indent, std::string & out,
    const emit_options & o)
  {
    const std::string pad(indent, ' ');
    for (uint32_t k = 0; k < type.member_count_; ++k) {
      const member & m = type.members_[k];
      const void * field = static_cast<const char *>(message) + m.offset_;
      out += pad + m.name_ + ":";
      if (is_sequence(m)) {
        out += o.flow_style ? " " + flow_list(m, field, o) + "\n" : block_list(m, field, indent, o);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
        out += "\n";
        emit(nested(m, m.name_), field, indent + 2, out, o);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
        out += " " + quote(shown_string(L::read_string(field), o)) + "\n";
      } else {
        out += " " + format_scalar(m.type_id_, field) + "\n";
      }
    }
  }

  // One value of --csv: a list's elements and a message's fields joined by commas. As ros2 does,
  // a comma goes before a value only when something came before it.
  static std::string csv_element(
    const member & m, const void * field, size_t i, const emit_options & o)
  {
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      return csv(nested(m, m.name_), m.get_const_function(field, i), o);
    }
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
      return shown_string(string_at(m, field, i), o);
    }
    return scalar_at(m, field, i, true);
  }

  static std::string csv_value(const member & m, const void * field, const emit_options & o)
  {
    if (is_sequence(m)) {
      const size_t count = m.size_function(field);
      if (o.no_arr) {
        return list_info(m, count);
      }
      std::string out;
      for (size_t i = 0; i < count; ++i) {
        if (!out.empty()) {
          out += ",";
        }
        if (o.truncate_length && i >= *o.truncate_length) {
          out += "...";
          break;
        }
        out += csv_element(m, field, i, o);
      }
      return out;
    }
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      return csv(nested(m, m.name_), field, o);
    }
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
      return shown_string(L::read_string(field), o);
    }
    return csv_scalar(m.type_id_, field);
  }

  static std::string csv(const members & type, const void * message, const emit_options & o)
  {
    std::string out;
    for (uint32_t k = 0; k < type.member_count_; ++k) {
      const member & m = type.members_[k];
      if (!out.empty()) {
        out += ",";
      }
      out += csv_value(m, static_cast<const char *>(message) + m.offset_, o);
    }
    return out;
  }

  // A message on its own, as echo prints one: the mapping or the line of values.
  static std::string message_text(
    const members & type, const void * message, const emit_options & o, bool as_csv)
  {
    if (as_csv) {
      return csv(type, message, o);
    }
    std::string out;
    emit(type, message, 0, out, o);
    return out;
  }

  static void write_element(
    const member & m, void * field, size_t i, const YAML::Node & node, const std::string & path)
  {
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
      fill(nested(m, path), node, m.get_function(field, i), path);
    } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
      write_string(node, m.get_function(field, i), path);
    } else {
      scalar value{};
      parse_scalar(m.type_id_, node, &value, path);
      m.assign_function(field, i, &value);
    }
  }

  static void write_string(const YAML::Node & node, void * field, const std::string & path)
  {
    if (!node.IsScalar()) {
      fail(path, "expected a string");
    }
    if (!L::write_string(field, node.Scalar())) {
      fail(path, "cannot store the string");
    }
  }

  static void fill(
    const members & type, const YAML::Node & values, void * message, const std::string & path)
  {
    if (values.IsNull()) {
      return;
    }
    const std::string type_name = ros_name(type.message_namespace_, type.message_name_);
    if (!values.IsMap()) {
      fail(path.empty() ? "message" : path, "expected a mapping of the fields of " + type_name);
    }
    for (const auto & entry : values) {
      const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "?";
      const std::string field_path = path.empty() ? key : path + "." + key;
      const member * m = nullptr;
      for (uint32_t k = 0; k < type.member_count_ && m == nullptr; ++k) {
        if (key == type.members_[k].name_) {
          m = &type.members_[k];
        }
      }
      if (m == nullptr) {
        fail(field_path, "no such field in " + type_name);
      }
      write_field(*m, entry.second, static_cast<char *>(message) + m->offset_, field_path);
    }
  }

  static void write_field(
    const member & m, const YAML::Node & node, void * field, const std::string & path)
  {
    if (
      m.type_id_ != rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE &&
      m.type_id_ != rosidl_typesupport_introspection_c__ROS_TYPE_STRING &&
      !is_scalar_kind(m.type_id_)) {
      fail(path, "fields of this kind are not supported");
    }
    if (!is_sequence(m)) {
      if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
        fill(nested(m, path), node, field, path);
      } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
        write_string(node, field, path);
      } else {
        parse_scalar(m.type_id_, node, field, path);
      }
      return;
    }
    if (!node.IsSequence()) {
      fail(path, "expected a list");
    }
    const size_t count = node.size();
    if (is_fixed_array(m) && count != m.array_size_) {
      fail(
        path,
        "expected " + std::to_string(m.array_size_) + " values, got " + std::to_string(count));
    }
    if (m.is_upper_bound_ && count > m.array_size_) {
      fail(
        path, "at most " + std::to_string(m.array_size_) + " values, got " + std::to_string(count));
    }
    if (!is_fixed_array(m) && !L::resize(m, field, count)) {
      fail(path, "cannot resize to " + std::to_string(count) + " values");
    }
    for (size_t i = 0; i < count; ++i) {
      write_element(m, field, i, node[i], path + "[" + std::to_string(i) + "]");
    }
  }
};

// --field: the members named by a path, checked against the type, then read from messages.
template <typename L>
struct field_walk
{
  using members = typename L::members;
  using member = typename L::member;
  using walk = walker<L>;

  struct step
  {
    const member * m;
    std::optional<size_t> index;
  };

  static std::vector<step> resolve(const members & root, const std::string & text)
  {
    std::vector<step> steps;
    const members * current = &root;
    std::string path;
    size_t begin = 0;
    while (begin <= text.size()) {
      size_t end = text.find('.', begin);
      end = end == std::string::npos ? text.size() : end;
      const std::string segment = text.substr(begin, end - begin);
      begin = end + 1;
      if (segment.empty()) {
        continue;  // "a..b" is "a.b", as ros2 splits it
      }
      std::string name = segment;
      std::optional<size_t> index;
      const size_t open = segment.find('[');
      if (open != std::string::npos) {
        name = segment.substr(0, open);
        const std::string digits = segment.substr(open + 1, segment.size() - open - 2);
        size_t value = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (
          segment.back() != ']' || digits.empty() || parsed.ec != std::errc() ||
          parsed.ptr != digits.data() + digits.size()) {
          fail(path + (path.empty() ? "" : ".") + segment, "an index is a number in brackets");
        }
        index = value;
      }
      const std::string here = path + (path.empty() ? "" : ".") + name;
      if (current == nullptr) {
        const bool list =
          !steps.empty() && walk::is_sequence(*steps.back().m) && !steps.back().index;
        fail(
          path, list ? "a list: name one element, e.g. " + path + "[0]"
                     : "not a message, so it has no field " + name);
      }
      const member * found = nullptr;
      for (uint32_t k = 0; k < current->member_count_ && found == nullptr; ++k) {
        if (name == current->members_[k].name_) {
          found = &current->members_[k];
        }
      }
      if (found == nullptr) {
        fail(
          here,
          "no such field in " + ros_name(current->message_namespace_, current->message_name_));
      }
      path = here;
      if (index) {
        if (!walk::is_sequence(*found)) {
          fail(path, "not a list, so it takes no index");
        }
        if (
          (walk::is_fixed_array(*found) || found->is_upper_bound_) &&
          *index >= found->array_size_) {
          fail(
            path + "[" + std::to_string(*index) + "]",
            "out of range: it holds at most " + std::to_string(found->array_size_) + " values");
        }
        path += "[" + std::to_string(*index) + "]";
      }
      steps.push_back({found, index});
      const bool one_message =
        found->type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE &&
        (!walk::is_sequence(*found) || index);
      current = one_message ? &walk::nested(*found, path) : nullptr;
    }
    if (steps.empty()) {
      throw yaml_error("'" + text + "' names no field");
    }
    return steps;
  }

  static std::optional<std::string> text(
    const std::vector<field_path_step> & steps, const void * message, const emit_options & o,
    bool csv)
  {
    const void * at = message;
    for (size_t k = 0; k < steps.size(); ++k) {
      const member & m = *static_cast<const member *>(steps[k].member);
      const void * field = static_cast<const char *>(at) + m.offset_;
      const bool last = k + 1 == steps.size();
      if (!steps[k].index) {
        if (!last) {
          at = field;  // a nested message
          continue;
        }
        if (walk::is_sequence(m)) {
          if (o.flow_style) {
            return walk::flow_list(m, field, o) + "\n";
          }
          const std::string list = walk::block_list(m, field, 0, o);
          return list.substr(1);  // without the space or newline that follows "name:"
        }
        if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
          return walk::message_text(walk::nested(m, m.name_), field, o, csv);
        }
        if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
          return L::read_string(field) + "\n";
        }
        return csv_scalar(m.type_id_, field) + "\n";
      }
      const size_t i = *steps[k].index;
      if (i >= m.size_function(field)) {
        return std::nullopt;
      }
      if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
        at = m.get_const_function(field, i);
        if (last) {
          return walk::message_text(walk::nested(m, m.name_), at, o, csv);
        }
        continue;
      }
      if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
        return walk::string_at(m, field, i) + "\n";
      }
      return walk::scalar_at(m, field, i, true) + "\n";
    }
    return std::nullopt;
  }
};

}  // namespace

type_description::type_description(const rosidl_message_type_support_t * handle)
{
  if (
    (c_members_ = members_of<c_language>(handle)) == nullptr &&
    (cpp_members_ = members_of<cpp_language>(handle)) == nullptr) {
    throw std::invalid_argument("not an introspection type-support handle");
  }
}

std::string type_description::name() const
{
  if (is_c()) {
    const auto * m = static_cast<const c_language::members *>(c_members_);
    return ros_name(m->message_namespace_, m->message_name_);
  }
  const auto * m = static_cast<const cpp_language::members *>(cpp_members_);
  return ros_name(m->message_namespace_, m->message_name_);
}

size_t type_description::size() const
{
  return is_c() ? static_cast<const c_language::members *>(c_members_)->size_of_
                : static_cast<const cpp_language::members *>(cpp_members_)->size_of_;
}

void type_description::init(void * message) const
{
  // The C init functions set only the fields with defaults, strings and sequences.
  std::memset(message, 0, size());
  if (is_c()) {
    c_language::init(*static_cast<const c_language::members *>(c_members_), message);
  } else {
    cpp_language::init(*static_cast<const cpp_language::members *>(cpp_members_), message);
  }
}

void type_description::fini(void * message) const
{
  if (is_c()) {
    static_cast<const c_language::members *>(c_members_)->fini_function(message);
  } else {
    static_cast<const cpp_language::members *>(cpp_members_)->fini_function(message);
  }
}

std::string to_yaml(
  const type_description & type, const void * message, const emit_options & options)
{
  if (type.is_c()) {
    return walker<c_language>::message_text(
      *static_cast<const c_language::members *>(type.members()), message, options, false);
  }
  return walker<cpp_language>::message_text(
    *static_cast<const cpp_language::members *>(type.members()), message, options, false);
}

std::string to_csv(
  const type_description & type, const void * message, const emit_options & options)
{
  if (type.is_c()) {
    return walker<c_language>::csv(
      *static_cast<const c_language::members *>(type.members()), message, options);
  }
  return walker<cpp_language>::csv(
    *static_cast<const cpp_language::members *>(type.members()), message, options);
}

void from_yaml(const type_description & type, const YAML::Node & values, void * message)
{
  if (type.is_c()) {
    walker<c_language>::fill(
      *static_cast<const c_language::members *>(type.members()), values, message, "");
  } else {
    walker<cpp_language>::fill(
      *static_cast<const cpp_language::members *>(type.members()), values, message, "");
  }
}

field_path::field_path(const type_description & type, const std::string & text) : is_c_(type.is_c())
{
  const auto store = [this](const auto & steps) {
    for (const auto & step : steps) {
      steps_.push_back({step.m, step.index});
    }
    const auto & last = *steps.back().m;
    names_message_ = last.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE &&
                     (!last.is_array_ || steps.back().index);
  };
  if (is_c_) {
    store(field_walk<c_language>::resolve(
      *static_cast<const c_language::members *>(type.members()), text));
  } else {
    store(field_walk<cpp_language>::resolve(
      *static_cast<const cpp_language::members *>(type.members()), text));
  }
}

std::optional<std::string> field_path::text(
  const void * message, const emit_options & options, bool csv) const
{
  return is_c_ ? field_walk<c_language>::text(steps_, message, options, csv)
               : field_walk<cpp_language>::text(steps_, message, options, csv);
}

YAML::Node parse_values(const std::string & text)
{
  YAML::Node node;
  try {
    node = YAML::Load(text);
  } catch (const YAML::Exception & e) {
    throw yaml_error(
      "not valid YAML: " + e.msg + " (line " + std::to_string(e.mark.line + 1) + ", column " +
      std::to_string(e.mark.column + 1) + ")");
  }
  if (!node.IsNull() && !node.IsMap()) {
    throw yaml_error("expected a YAML mapping of field names to values");
  }
  return node;
}

}  // namespace core_introspection
