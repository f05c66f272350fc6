/*
 * Turns any described value into text by walking its run-time Type. AppendValue is the hub:
 * scalars are written on the spot, everything else goes to appendComposite, whose helpers call
 * AppendValue again for elements, fields, keys and held values. All of them append to one
 * caller-owned string, so nesting needs no intermediate strings for lists, records or maps.
 * Floating point takes its own path, in which std::to_chars picks the digits and layOut places the
 * decimal point.
 */
#include "platform/reflect/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>

#include "platform/reflect/visit.h"

namespace platform::reflect {
namespace {

// Lays out the shortest digits of a finite value, given in scientific form
// ("-1.2345e+06"), in fixed notation when its exponent is small enough.
std::string layOut(std::string_view sci) {
  // The sign is set aside first so that the digit arithmetic below sees only digits. "-1.2345e+06"
  // gives digits "12345" and exponent 6, hence seven integer places and "-1234500".
  std::string sign;
  if (sci.front() == '-') sign = "-", sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  const int exp = std::stoi(std::string(sci.substr(e + 1)));
  // Outside this range the text stays as std::to_chars wrote it, with at least two exponent
  // digits: 1e-05.
  if (exp < -4 || exp >= 21) return sign + std::string(sci);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // An exponent of -4 puts three zeros after the point: "1e-04" becomes "0.0001".
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  const auto intLen = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= intLen) return sign + digits + std::string(intLen - digits.size(), '0');
  // More digits than integer places: "1.2345e+02" splits after three digits into "123.45".
  return sign + digits.substr(0, intLen) + "." + digits.substr(intLen);
}

template <class F>
std::string formatFloat(F v) {
  if (std::isnan(v)) return "NaN";
  // The explicit plus also matters to appendComplex, which adds a sign only where none is present.
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision argument std::to_chars yields the shortest digits that read back as v in
  // type F. It writes no terminator, so the length comes from end.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;  // 64 bytes hold any float or double
  return layOut(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

template <class F>
void appendComplex(std::string& out, const std::complex<F>& c) {
  std::string im = formatFloat(c.imag());
  // The sign doubles as the separator between the parts, so 1 and 2 give "(1+2i)" while a negative
  // part brings its own. NaN has no sign and gets the plus as well.
  if (im.front() != '-' && im.front() != '+') im.insert(0, "+");
  out += "(" + formatFloat(c.real()) + im + "i)";
}

void appendSequence(std::string& out, const Type* t, const void* v) {
  out += '[';
  const Type* elem = t->Elem();
  for (std::size_t i = 0, n = t->Len(v); i < n; ++i) {
    if (i > 0) out += ' ';
    AppendValue(out, elem, t->At(v, i));
  }
  out += ']';
}

void appendRecord(std::string& out, const Type* t, const void* v) {
  out += '{';
  std::span<const Field> fields = t->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    // FieldStorage takes a mutable record, hence the cast; the field is only read here.
    AppendValue(out, fields[i].type(), t->FieldStorage(const_cast<void*>(v), i));
  }
  out += '}';
}

// State for the MapEach callback, which is a plain function pointer and cannot capture. It refers
// to the caller's string and must outlive the walk.
struct MapPrinter {
  std::string& out;
  const Type* key;
  const Type* value;
  bool first = true;
};

void appendMap(std::string& out, const Type* t, const void* v) {
  out += "map[";
  MapPrinter p{out, t->Key(), t->Elem()};
  // Entries come in the container's own order: sorted by key for std::map, unspecified for
  // std::unordered_map.
  t->MapEach(v, &p, [](void* context, const void* k, const void* val) {
    auto& p = *static_cast<MapPrinter*>(context);
    if (!p.first) p.out += ' ';
    p.first = false;
    AppendValue(p.out, p.key, k);
    p.out += ':';
    AppendValue(p.out, p.value, val);
  });
  out += ']';
}

void appendPointer(std::string& out, const Type* t, const void* v) {
  // The address is printed and the pointee is not followed, so a record that points back to itself
  // cannot cause endless recursion.
  const void* target = t->Deref(v);
  if (!target) {
    out += "<nil>";
  } else {
    fmt::format_to(std::back_inserter(out), "0x{:x}", reinterpret_cast<std::uintptr_t>(target));
  }
}

void appendAny(std::string& out, const Any& a) {
  // Checked first because the absent value has a null type, which AppendValue could not dispatch
  // on.
  if (a.HasValue()) {
    AppendValue(out, a.type(), a.data());
  } else {
    out += "<nil>";
  }
}

// The plain form of a value of a kind that is not scalar.
void appendComposite(std::string& out, const Type* t, const void* v) {
  switch (t->kind()) {
    case Kind::Complex64:
      return appendComplex(out, *static_cast<const std::complex<float>*>(v));
    case Kind::Complex128:
      return appendComplex(out, *static_cast<const std::complex<double>*>(v));
    case Kind::Slice:
    case Kind::Array:
      return appendSequence(out, t, v);
    case Kind::Map:
      return appendMap(out, t, v);
    case Kind::Pointer:
      return appendPointer(out, t, v);
    case Kind::Struct:
      return appendRecord(out, t, v);
    case Kind::Interface:
      return appendAny(out, *static_cast<const Any*>(v));
    case Kind::Func:
      out += "<func>";
      return;
    case Kind::Bool:  // the scalar kinds: AppendValue's
    case Kind::Int8:
    case Kind::Int16:
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Uint8:
    case Kind::Uint16:
    case Kind::Uint32:
    case Kind::Uint64:
    case Kind::Float32:
    case Kind::Float64:
    case Kind::String:
      return;
  }
}

}  // namespace

// Separate overloads keep a float from widening: 0.1f prints as 0.1, whereas its double value
// would print as 0.10000000149011612.
std::string FormatFloat(double v) { return formatFloat(v); }
std::string FormatFloat(float v) { return formatFloat(v); }

void AppendValue(std::string& out, const Type* t, const void* v) {
  // The exact pointer overloads win over the generic one, which is left with the integers.
  VisitScalar(t, v,
              Overloaded{
                  [&](const bool* b) { out += Load(b) ? "true" : "false"; },
                  [&](const float* f) { out += formatFloat(*f); },
                  [&](const double* f) { out += formatFloat(*f); },
                  [&](const std::string* s) { out += *s; },
                  [&](const auto* n) { fmt::format_to(std::back_inserter(out), "{}", Load(n)); },
                  [&](NotScalar) { appendComposite(out, t, v); },
              });
}

std::string FormatValue(const Any& a) {
  std::string out;
  appendAny(out, a);
  return out;
}

std::string FormatList(std::span<const Any> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    appendAny(out, values[i]);
  }
  out += ']';
  return out;
}

// The explicit string_view matters: with a bare std::string the conditional would build a
// temporary string and the returned view would dangle. As written, the view points into the name
// owned by the Type.
std::string_view TypeString(const Type* t) { return t ? std::string_view(t->String()) : "<nil>"; }

std::string_view TypeString(const Any& a) { return TypeString(a.type()); }

}  // namespace platform::reflect
