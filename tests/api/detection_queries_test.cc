// The detection queries as a host sees them through the library before any
// definitions are loaded: in state 1, and in state 3 after a load that found
// no definitions file. Nothing is detected and no table holds an entry, so
// the queries find nothing; what is left to see is the lengths contract (the
// lengths of the texts the host's buffers already hold, 0 for a null
// buffer), the results, the outs left alone and the empty wide texts. What a
// query finds in loaded tables is tested on the engine object.
#include <cstring>
#include <functional>
#include <string>

#include "tests/api/api_fixture.h"
#include "vellum/vellum.h"

namespace vellum::test {
namespace {

// A host's buffer that holds `text`, with filler after it.
struct Buffer {
  explicit Buffer(const char* text) {
    std::memset(bytes, 'z', sizeof bytes);
    std::strcpy(bytes, text);
  }
  std::string Text() const { return bytes; }
  char bytes[256];
};

class DetectionQueriesApi : public EngineTest {
 protected:
  // Runs `check` in state 1, then in state 3 after a load that found no
  // definitions.
  void InEachState(const std::function<void(const std::string& state)>& check) {
    Create();
    check("state 1");
    ASSERT_EQ(LoadDat(0, 0), VELLUM_OK);
    ASSERT_TRUE(WaitIdle());
    check("state 3");
  }
};

TEST_F(DetectionQueriesApi, ObjectWithoutADetectionMeasuresTheHostsTexts) {
  InEachState([](const std::string& state) {
    Buffer name("host name"), location(""), threats("x,y");
    vellum_long id = -7, kind = -8, lengths[3] = {-1, -1, -1};
    EXPECT_EQ(GetSpywareObject(&id, &kind, &lengths[0], &lengths[1], &lengths[2], name.bytes,
                               location.bytes, threats.bytes),
              VELLUM_QUERY_OK)
        << state;
    EXPECT_EQ(id, -7) << state;
    EXPECT_EQ(kind, -8) << state;
    EXPECT_EQ(lengths[0], 9) << state;
    EXPECT_EQ(lengths[1], 0) << state;
    EXPECT_EQ(lengths[2], 3) << state;
    EXPECT_EQ(name.Text() + "|" + location.Text() + "|" + threats.Text(), "host name||x,y")
        << state;

    // Null buffers measure 0; null outs are skipped.
    EXPECT_EQ(GetSpywareObject(nullptr, nullptr, &lengths[0], nullptr, &lengths[2], nullptr,
                               location.bytes, nullptr),
              VELLUM_QUERY_OK)
        << state;
    EXPECT_EQ(lengths[0], 0) << state;
    EXPECT_EQ(lengths[2], 0) << state;
  });
}

TEST_F(DetectionQueriesApi, ThreatDescriptionsFindNothingAndMeasureTheHostsTexts) {
  using Query = vellum_long(VELLUM_CALL*)(const char*, vellum_long*, vellum_long*,
                                          vellum_long*, char*, char*, char*);
  const struct {
    const char* name;
    Query query;
  } queries[] = {
      {"GetSpywareData", &GetSpywareData},
      {"GetSpywareDataEx", &GetSpywareDataEx},
      {"GetSpywareInfo", &GetSpywareInfo},
      {"GetSpywareInfoEx", &GetSpywareInfoEx},
  };
  InEachState([&](const std::string& state) {
    for (const auto& q : queries) {
      const std::string label = std::string(q.name) + " in " + state;
      Buffer first("one"), second("three"), third("");
      vellum_long lengths[3] = {-1, -1, -1};
      EXPECT_EQ(q.query("Alpha", &lengths[0], &lengths[1], &lengths[2], first.bytes,
                        second.bytes, third.bytes),
                VELLUM_QUERY_OK)
          << label;
      EXPECT_EQ(lengths[0], 3) << label;
      EXPECT_EQ(lengths[1], 5) << label;
      EXPECT_EQ(lengths[2], 0) << label;
      EXPECT_EQ(first.Text() + "|" + second.Text() + "|" + third.Text(), "one|three|") << label;

      // A null buffer measures 0.
      EXPECT_EQ(q.query("Alpha", &lengths[0], &lengths[1], &lengths[2], nullptr, second.bytes,
                        nullptr),
                VELLUM_QUERY_OK)
          << label;
      EXPECT_EQ(lengths[0], 0) << label;
      EXPECT_EQ(lengths[1], 5) << label;
      EXPECT_EQ(lengths[2], 0) << label;

      // Without a threat name: as a name that matches nothing.
      lengths[0] = -1;
      EXPECT_EQ(q.query(nullptr, &lengths[0], nullptr, nullptr, first.bytes, nullptr, nullptr),
                VELLUM_QUERY_OK)
          << label;
      EXPECT_EQ(lengths[0], 3) << label;
    }
  });
}

TEST_F(DetectionQueriesApi, WideDescriptionGivesEmptyTexts) {
  InEachState([](const std::string& state) {
    BSTR data = nullptr, code = nullptr, info = nullptr;
    ASSERT_EQ(GetSpywareDataW("Alpha", &data, &code, &info), VELLUM_QUERY_OK) << state;
    for (BSTR text : {data, code, info}) {
      ASSERT_NE(text, nullptr) << state;
      EXPECT_EQ(SysStringLen(text), 0u) << state;
      EXPECT_EQ(text[0], 0) << state;
      SysFreeString(text);
    }
    // A null out is skipped.
    BSTR only = nullptr;
    ASSERT_EQ(GetSpywareDataW("Alpha", nullptr, &only, nullptr), VELLUM_QUERY_OK) << state;
    ASSERT_NE(only, nullptr) << state;
    EXPECT_EQ(SysStringLen(only), 0u) << state;
    SysFreeString(only);
    // Without a threat name: as a name that matches nothing, an empty text.
    BSTR none = nullptr;
    EXPECT_EQ(GetSpywareDataW(nullptr, &none, nullptr, nullptr), VELLUM_QUERY_OK) << state;
    ASSERT_NE(none, nullptr) << state;
    EXPECT_EQ(SysStringLen(none), 0u) << state;
    SysFreeString(none);
  });
}

TEST_F(DetectionQueriesApi, DiscoveryTimeWithoutADetection) {
  InEachState([](const std::string& state) {
    EXPECT_EQ(GetSpywareDiscoveryTimeT(), 0) << state;
    vellum_long outs[6] = {11, 12, 13, 14, 15, 16};
    EXPECT_EQ(GetSpywareDiscoveryTime(&outs[0], &outs[1], &outs[2], &outs[3], &outs[4], &outs[5]),
              VELLUM_QUERY_NONE)
        << state;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(outs[i], 11 + i) << state << ", out " << i;
    EXPECT_EQ(GetSpywareDiscoveryTime(&outs[0], &outs[1], &outs[2], &outs[3], &outs[4], nullptr),
              VELLUM_QUERY_NONE)
        << state;
    EXPECT_EQ(outs[0], 11) << state;
  });
}

TEST_F(DetectionQueriesApi, DetectionCursorWithoutDetections) {
  InEachState([](const std::string& state) {
    EXPECT_EQ(GetSpywareDetected(), 0) << state;
    EXPECT_EQ(GetSpywareFirst(), VELLUM_QUERY_NONE) << state;
    for (const vellum_long id : {2, 1, 0, -1}) {
      EXPECT_EQ(GetSpywareByID(id), VELLUM_QUERY_NONE) << state << ", id " << id;
    }
  });
}

TEST_F(DetectionQueriesApi, TableCursorsReachNothing) {
  using Cursor = std::function<vellum_long(vellum_long*, char*, vellum_long*, char*)>;
  const struct {
    const char* name;
    Cursor cursor;
    bool length_zero;  // else left unchanged
  } cursors[] = {
      {"GetRIPRangeFirst", [](vellum_long* l, char* b, vellum_long*, char*) { return GetRIPRangeFirst(l, b); }, true},
      {"GetRIPRangeNext", [](vellum_long* l, char* b, vellum_long*, char*) { return GetRIPRangeNext(l, b); }, false},
      {"GetRZoneFirst", [](vellum_long* l, char* b, vellum_long*, char*) { return GetRZoneFirst(l, b); }, false},
      {"GetRZoneNext", [](vellum_long* l, char* b, vellum_long*, char*) { return GetRZoneNext(l, b); }, false},
      {"GetVariantFirst", [](vellum_long* l, char* b, vellum_long*, char*) { return GetVariantFirst(l, b); }, true},
      {"GetVariantNext", [](vellum_long* l, char* b, vellum_long*, char*) { return GetVariantNext(l, b); }, true},
      {"GetActiveXFirst", [](vellum_long* l, char* b, vellum_long* l2, char* b2) { return GetActiveXFirst(l, b, l2, b2); }, false},
      {"GetActiveXNext", [](vellum_long* l, char* b, vellum_long* l2, char* b2) { return GetActiveXNext(l, b, l2, b2); }, false},
  };
  InEachState([&](const std::string& state) {
    for (const auto& c : cursors) {
      const std::string label = std::string(c.name) + " in " + state;
      Buffer buffer("kept"), second("kept too");
      vellum_long length = 42, second_length = 43;
      EXPECT_EQ(c.cursor(&length, buffer.bytes, &second_length, second.bytes), VELLUM_QUERY_NONE)
          << label;
      EXPECT_EQ(length, c.length_zero ? 0 : 42) << label;
      EXPECT_EQ(second_length, 43) << label;
      EXPECT_EQ(buffer.Text(), "kept") << label;
      EXPECT_EQ(second.Text(), "kept too") << label;
      EXPECT_EQ(c.cursor(nullptr, nullptr, nullptr, nullptr), VELLUM_QUERY_NONE) << label;
    }
  });
}

}  // namespace
}  // namespace vellum::test
