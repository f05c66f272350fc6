#include "kest/core/query_forms.h"

#include "platform/reflect/format.h"
#include "platform/text/quote.h"

namespace kest::internal {

bool isPointerArg(const platform::reflect::Type* t) {
  return t != nullptr && t->kind() == platform::reflect::Kind::Pointer;
}

std::string argTypeName(const platform::reflect::Type* t) {
  return std::string(platform::reflect::TypeString(t));
}

std::string queryFailure::Text() const { return queryFailureText(query, params, err); }

std::string queryFailureText(const std::string& query,
                             const std::vector<platform::reflect::Any>& params,
                             const platform::Error& err) {
  std::string out = err.Text();
  out += "\nQuery: ";
  platform::text::AppendQuoted(out, query);
  out += "\nParams: ";
  out += platform::reflect::FormatList(params);
  return out;
}

}  // namespace kest::internal
