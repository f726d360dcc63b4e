#include "core_introspection/yaml.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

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
    if (text == "true" || text == "True" || text == "TRUE") {
      *static_cast<bool *>(p) = true;
    } else if (text == "false" || text == "False" || text == "FALSE") {
      *static_cast<bool *>(p) = false;
    } else {
      fail(path, "expected true or false, got '" + text + "'");
    }
    return;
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
// otherwise, double-quoted with escapes when it holds control characters.
std::string quote(const std::string & s)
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
                     s.find(" #") == std::string::npos;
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

  // Text of one element (scalar kinds and strings); nested messages are written by emit.
  static std::string element_text(const member & m, const void * field, size_t i)
  {
    if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
      return quote(L::read_string(m.get_const_function(field, i)));
    }
    scalar value{};
    m.fetch_function(field, i, &value);
    return format_scalar(m.type_id_, &value);
  }

  static void emit(const members & type, const void * message, size_t indent, std::string & out)
  {
    const std::string pad(indent, ' ');
    for (uint32_t k = 0; k < type.member_count_; ++k) {
      const member & m = type.members_[k];
      const void * field = static_cast<const char *>(message) + m.offset_;
      out += pad + m.name_ + ":";
      if (!is_sequence(m)) {
        if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
          out += "\n";
          emit(nested(m, m.name_), field, indent + 2, out);
        } else if (m.type_id_ == rosidl_typesupport_introspection_c__ROS_TYPE_STRING) {
          out += " " + quote(L::read_string(field)) + "\n";
        } else {
          out += " " + format_scalar(m.type_id_, field) + "\n";
        }
        continue;
      }
      const size_t count = m.size_function(field);
      if (count == 0) {
        out += " []\n";
        continue;
      }
      out += "\n";
      for (size_t i = 0; i < count; ++i) {
        if (m.type_id_ != rosidl_typesupport_introspection_c__ROS_TYPE_MESSAGE) {
          out += pad + "- " + element_text(m, field, i) + "\n";
          continue;
        }
        // A message in a list: its first field on the dash's line, the rest under it.
        std::string item;
        emit(nested(m, m.name_), m.get_const_function(field, i), indent + 2, item);
        if (item.empty()) {
          out += pad + "- {}\n";
        } else {
          out += pad + "- " + item.substr(indent + 2);
        }
      }
    }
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

std::string to_yaml(const type_description & type, const void * message)
{
  std::string out;
  if (type.is_c()) {
    walker<c_language>::emit(
      *static_cast<const c_language::members *>(type.members()), message, 0, out);
  } else {
    walker<cpp_language>::emit(
      *static_cast<const cpp_language::members *>(type.members()), message, 0, out);
  }
  return out;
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
