// The GEGL operation's properties, made from the filter's table at compile time.
#include "gegl/core_adapter.h"

#include <array>
#include <utility>

#include "filter/parameters.h"

namespace qv::gegl_op {

static_assert(kSliderProperties == kSliderCount && kBoxProperties == kCheckCount && kPropertyCount == kParamCount,
              "gegl/properties.h made from this table");

namespace {

// Texts made at compile time, so the module holds them as constant data.
struct Text {
    char s[256];
};

// The table's name with a capital first letter ("Non-gray white"); the
// matrix, which GEGL offers as a list, is "Matrix".
constexpr Text LabelOf(int row) {
    Text t{};
    const char* name = kParameters[row].kind == ParamKind::kOption ? "matrix" : kParameters[row].name;
    for (int i = 0; name[i]; ++i) t.s[i] = name[i];
    if (t.s[0] >= 'a' && t.s[0] <= 'z') t.s[0] = static_cast<char>(t.s[0] - 'a' + 'A');
    return t;
}

// The table's help as a sentence.
constexpr Text DescriptionOf(int row) {
    Text t{};
    int n = 0;
    for (const char* c = kParameters[row].help; *c; ++c) t.s[n++] = *c;
    t.s[n] = '.';
    return t;
}

template <int... Rows>
struct Texts {
    static constexpr Text kLabels[sizeof...(Rows)] = {LabelOf(Rows)...};
    static constexpr Text kDescriptions[sizeof...(Rows)] = {DescriptionOf(Rows)...};
};
template <int... Rows>
constexpr auto TextsFor(std::integer_sequence<int, Rows...>) {
    return Texts<Rows...>{};
}
using AllTexts = decltype(TextsFor(std::make_integer_sequence<int, kParamCount>{}));

constexpr bool Fits(int row) {
    int n = 0;
    while (kParameters[row].help[n]) ++n;
    return n + 2 <= static_cast<int>(sizeof(Text::s));
}

// Whether C name id is the GObject name of row: the table's name, lower case,
// '-' for ' ', written with '_' for '-'; the matrix is "matrix".
constexpr bool NameFollowsTable(const char* id, int row) {
    const Parameter& p = kParameters[row];
    const char* name = p.kind == ParamKind::kOption ? "matrix" : p.name;
    int i = 0;
    for (; name[i]; ++i) {
        char expected = name[i] == ' ' || name[i] == '-' ? '_' : name[i];
        if (expected >= 'A' && expected <= 'Z') expected = static_cast<char>(expected - 'A' + 'a');
        if (id[i] != expected) return false;
    }
    return id[i] == '\0';
}

#define QV_GEGL_ROW(id, row) {#id, row},
struct Named {
    const char* id;
    int row;
};
constexpr Named kNamed[] = {QV_GEGL_PROPERTIES(QV_GEGL_ROW, QV_GEGL_ROW, QV_GEGL_ROW)};
#undef QV_GEGL_ROW

static_assert(sizeof kNamed / sizeof kNamed[0] == kParamCount, "one property for every row of the parameter table");
static_assert([] {
    for (int i = 0; i < kParamCount; ++i) {
        if (kNamed[i].row != i || !NameFollowsTable(kNamed[i].id, i) || !Fits(i)) return false;
    }
    return true;
}(), "the properties in the table's order, named by its names");

constexpr PropertyInfo InfoOf(int row) {
    const Parameter& p = kParameters[row];
    return {AllTexts::kLabels[row].s, AllTexts::kDescriptions[row].s, p.minimum, p.maximum, p.defaultValue};
}

template <int... Rows>
constexpr auto InfosFor(std::integer_sequence<int, Rows...>) {
    return std::array<PropertyInfo, sizeof...(Rows)>{InfoOf(Rows)...};
}
constexpr auto kInfos = InfosFor(std::make_integer_sequence<int, kParamCount>{});

}  // namespace

const PropertyInfo& PropertyOf(int row) { return kInfos[row]; }

}  // namespace qv::gegl_op
