/*
 * Table-driven tests for the pairing helpers, each case pairing an input with its expected result
 * and printing the input on failure. They cover token masking, random ids, username and token
 * formats, nonce comparison, and LAN address ranking and filtering. They also cover merging
 * allowed-user lists, long-poll timeout and offset arithmetic, and start-message matching. The
 * JSON status answer is tested too. `update` builds Telegram updates holding only the parts a case
 * needs. The status tests use a `Deps` with null runtime and shell, so `get_pairing_status` is
 * shown to work from settings and the record alone.
 */
#include "pairing/lan.h"
#include "pairing/pages.h"
#include "pairing/state.h"
#include "pairing/worker.h"

#include <gtest/gtest.h>

#include <set>

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

// Packs four octets high byte first, for example ip(192, 168, 1, 100) = 0xC0A80164.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(MaskToken, ShowsTheIdStartAndTheSecretEnd) {
  struct Case {
    const char* token;
    const char* masked;
  };
  // An id longer than six characters keeps its first six plus an ellipsis, and shorter ids stay
  // whole. The secret shows only its last four characters, or all of them if fewer. The split is
  // at the first colon, so "1:ab:cd" shows "b:cd". A missing colon, or an empty id or secret,
  // gives three bullets.
  const Case cases[] = {
      {"1234567890:AAHsecretwxyz", "123456\u2026:\u2026wxyz"},
      {"12345:AAHsecretwxyz", "12345:\u2026wxyz"},
      {"123456:abcdefg", "123456:\u2026defg"},
      {"1234567:abcdefg", "123456\u2026:\u2026defg"},
      {"1:abc", "1:\u2026abc"},
      {"1:ab:cd", "1:\u2026b:cd"},
      {"no colon", "\u2022\u2022\u2022"},
      {":secret", "\u2022\u2022\u2022"},
      {"123:", "\u2022\u2022\u2022"},
      {"", "\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_token(c.token), c.masked) << c.token;
}

TEST(RandomIds, HaveTheirLengthAndAlphabet) {
  std::set<std::string> seen;
  // Two hundred rounds each add one nonce and one start parameter to `seen`. A final size of 400
  // means no value repeated, within a kind or across kinds.
  for (int i = 0; i < 200; ++i) {
    std::string nonce = random_hex_id();
    ASSERT_EQ(nonce.size(), 64u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    // Twelve characters drawn from letters, digits, '-' and '_'.
    std::string param = random_start_param();
    ASSERT_EQ(param.size(), 12u);
    EXPECT_EQ(param.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << param;
    seen.insert(nonce);
    seen.insert(param);
  }
  EXPECT_EQ(seen.size(), 400u);
}

TEST(BotUsernames, LettersDigitsAndUnderscoreUpTo64) {
  // The name must be 1 to 64 ASCII letters, digits or underscores. Non-ASCII letters, hyphens and
  // spaces are refused.
  EXPECT_TRUE(is_valid_bot_username(std::string(64, 'a')));
  EXPECT_TRUE(is_valid_bot_username("Tessivane_bot_2"));
  EXPECT_FALSE(is_valid_bot_username(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_bot_username(""));
  EXPECT_FALSE(is_valid_bot_username("bad-name"));
  EXPECT_FALSE(is_valid_bot_username("caf\u00e9_bot"));
  EXPECT_FALSE(is_valid_bot_username("a b"));
}

TEST(BotTokens, FormatCheck) {
  const std::string secret(35, 'A');
  struct Case {
    std::string token;
    bool valid;
  };
  // A valid token is 1 to 92 digits, a colon, then exactly 35 letters, digits, '-' or '_'.
  // Surrounding spaces are not trimmed, so they refuse the token, as do signs and base64 padding
  // characters.
  const Case cases[] = {
      {"1:" + secret, true},
      {std::string(92, '9') + ":" + secret, true},
      {"123456789:AAH-_bcdefghijklmnopqrstuvwxyz01234", true},
      {std::string(93, '9') + ":" + secret, false},
      {"1:" + std::string(34, 'A'), false},
      {"1:" + std::string(36, 'A'), false},
      {"1:" + std::string(34, 'A') + ":", false},
      {"1:" + std::string(34, 'A') + "+", false},
      {"1:" + std::string(34, 'A') + "/", false},
      {"1:" + std::string(34, 'A') + "=", false},
      {"1:" + std::string(34, 'A') + ".", false},
      {"+1:" + secret, false},
      {"1a:" + secret, false},
      {":" + secret + "A", false},
      {std::string(37, '1'), false},
      {" 1:" + secret, false},
      {"1:" + secret + " ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_bot_token(c.token), c.valid) << c.token;
}

TEST(SameNonce, EqualOnlyForIdenticalTexts) {
  // Only identical texts compare equal. A difference in the first or last character, or in length,
  // all give false.
  EXPECT_TRUE(same_nonce("abc", "abc"));
  EXPECT_FALSE(same_nonce("abd", "abc"));
  EXPECT_FALSE(same_nonce("xbc", "abc"));
  EXPECT_FALSE(same_nonce("ab", "abc"));
  EXPECT_FALSE(same_nonce("", "abc"));
}

TEST(LanAddresses, RankTable) {
  struct Case {
    std::uint32_t address;
    int rank;
  };
  // Rank 0 is 192.168/16, 1 is 10/8, 3 is 100.64/10 and 4 is 172.16/12. Everything else, including
  // public addresses, is 2. The boundary rows show 100.63 and 100.128 falling outside 100.64/10,
  // and 172.15 and 172.32 outside 172.16/12.
  const Case cases[] = {
      {ip(192, 168, 1, 100), 0}, {ip(10, 0, 0, 2), 1},      {ip(8, 8, 4, 4), 2},       {ip(192, 169, 0, 1), 2},
      {ip(100, 80, 1, 2), 3},    {ip(100, 64, 0, 0), 3},    {ip(100, 127, 255, 255), 3}, {ip(100, 128, 0, 1), 2},
      {ip(100, 63, 0, 1), 2},    {ip(172, 16, 0, 1), 4},    {ip(172, 31, 255, 1), 4},  {ip(172, 20, 0, 1), 4},
      {ip(172, 15, 0, 1), 2},    {ip(172, 32, 0, 1), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(lan_address_rank(c.address), c.rank) << format_ipv4(c.address);
}

TEST(LanAddresses, CandidatesAreFilteredSortedAndUnique) {
  using platform::AdapterAddress;
  std::vector<AdapterAddress> adapters = {
      {"eth1", ip(172, 20, 0, 1)},   {"wlan0", ip(192, 168, 1, 100)}, {"lo", ip(127, 0, 0, 1)},
      {"eth0", ip(10, 0, 0, 2)},     {"docker0", ip(172, 17, 0, 1)},  {"eth2", ip(169, 254, 3, 4)},
      {"wlan0", std::nullopt},       {"eth3", ip(192, 168, 1, 20)},   {"br0", ip(192, 168, 1, 100)},
      {"x", 0},                      {"y", 0xFFFFFFFF},               {"tun0", ip(100, 80, 1, 2)},
      {"z", ip(8, 8, 4, 4)},
  };
  auto candidates = lan_ipv4_candidates_from(adapters);
  ASSERT_TRUE(candidates) << candidates.error();
  std::vector<std::string> dotted;
  for (auto a : *candidates) dotted.push_back(format_ipv4(a));
  EXPECT_EQ(dotted, (std::vector<std::string>{"192.168.1.20", "192.168.1.100", "10.0.0.2", "8.8.4.4", "100.80.1.2",
                                              "172.20.0.1"}));
}

TEST(LanAddresses, NoUsableAddressOrNoList) {
  using platform::AdapterAddress;
  auto none = lan_ipv4_candidates_from(std::vector<AdapterAddress>{
      {"docker0", ip(172, 17, 0, 1)}, {"lo", ip(127, 0, 0, 1)}, {"eth0", std::nullopt}});
  // With nothing usable the error explains what to connect to. A failed interface listing keeps
  // the system's message behind a fixed prefix.
  EXPECT_EQ(none.error(),
            "No usable IPv4 LAN interface found. Connect to a Wi-Fi or Ethernet network that provides an IPv4 "
            "address and try again. IPv6-only networks are not supported by phone QR pairing.");
  auto unreadable = lan_ipv4_candidates_from(std::unexpected(std::string("Permission denied")));
  EXPECT_EQ(unreadable.error(), "Unable to enumerate network interfaces: Permission denied");
}

TEST(AllowedUsers, MergeKeepsPositiveIdsAndAppendsTheNewOne) {
  struct Case {
    std::string existing, merged;
  };
  // Entries are trimmed, including no-break and em spaces. Only positive ids that fit in int64 are
  // kept, with their text unchanged ("007", "+333"), and duplicates stay. The new id is appended
  // unless an entry already equals it as text, so "+333" still gets "333" added.
  const Case cases[] = {
      {"", "333"},
      {"111, 222,abc,-5,0", "111,222,333"},
      {"333", "333"},
      {"+333", "+333,333"},
      {"5,5", "5,5,333"},
      {"9223372036854775808", "333"},
      {" 007 ,\u00a0444\u2003", "007,444,333"},
      {",,", "333"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_allowed_users(c.existing, "333"), c.merged) << c.existing;
}

TEST(AllowedUsers, PositiveIdsWithoutTrimming) {
  // Accepts an optional '+' and decimal digits with a value from 1 to INT64_MAX. No trimming, hex
  // or "-0" is allowed.
  for (const char* yes : {"1", "+42", "9223372036854775807", "007"}) EXPECT_TRUE(is_positive_user_id(yes)) << yes;
  for (const char* no : {"0", "-5", "", "+", "4 2", "0x10", " 1", "9223372036854775808", "-0"})
    EXPECT_FALSE(is_positive_user_id(no)) << no;
}

TEST(LongPoll, TimeoutFromTheTimeLeft) {
  // Whole seconds left, rounded down, capped at 30 and at least 1. For example 12900 ms gives 12
  // and 400 ms gives 1.
  EXPECT_EQ(long_poll_timeout(120s), 30u);
  EXPECT_EQ(long_poll_timeout(12900ms), 12u);
  EXPECT_EQ(long_poll_timeout(400ms), 1u);
  EXPECT_EQ(long_poll_timeout(30999ms), 30u);
}

telegram::TgUpdate update(std::int64_t id, std::optional<std::string> text = std::nullopt,
                          std::optional<std::int64_t> from = std::nullopt) {
  telegram::TgUpdate u;
  u.update_id = id;
  // A message is built only when text or a sender is given, and the sender is set only when given.
  // This lets cases test messages without a sender.
  if (text || from) {
    u.message.emplace();
    u.message->text = text;
    if (from) u.message->from = telegram::TgMessageFrom{*from};
  }
  return u;
}

TEST(LongPoll, OffsetCoversEveryUpdate) {
  // The new offset is the larger of the current offset and the highest update_id plus one. An
  // empty list leaves it unchanged, and INT64_MAX stays INT64_MAX instead of overflowing.
  EXPECT_EQ(advance_offset(0, {}), 0);
  EXPECT_EQ(advance_offset(0, {update(7), update(5)}), 8);
  EXPECT_EQ(advance_offset(10, {update(3)}), 10);
  EXPECT_EQ(advance_offset(0, {update(INT64_MAX)}), INT64_MAX);
}

TEST(LongPoll, StartMessageMatching) {
  const std::string expected = "/start P1";
  struct Case {
    telegram::TgUpdate update;
    bool matches;
  };
  // Surrounding whitespace is trimmed but inner spacing must match exactly, and case matters. A
  // sender with a positive id is required.
  const Case cases[] = {
      {update(1, " /start P1\n", 9), true},
      {update(1, "/start  P1", 9), false},
      {update(1, "/START P1", 9), false},
      {update(1, "/start P1 more", 9), false},
      {update(1, "/start", 9), false},
      {update(1, "/start P1"), false},
      {update(1, "/start P1", 0), false},
      {update(1, "/start P1", -4), false},
      {update(1, std::nullopt, 9), false},
      {update(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(find_start_message({c.update}, expected).has_value(), c.matches);
  // Updates are scanned in order and the first match with a positive sender wins. The one from -1
  // is skipped, so 21 is returned ahead of 22.
  EXPECT_EQ(find_start_message({update(1, "/start P1", -1), update(2, "/start P1", 21), update(3, "/start P1", 22)},
                               expected),
            21);
}

TEST(PairingStatusAnswer, FreshRecordIsIdleWithNulls) {
  Settings settings;
  Deps deps{nullptr, nullptr, &settings};
  auto state = PairingState::create();
  // A new record reports idle, with every other field null.
  EXPECT_EQ(to_json(get_pairing_status(deps, *state)).dump(),
            R"({"state":"idle","bot_name":null,"user_id":null,"session_id":null,"deep_link":null,"token_masked":null})");
}

TEST(PairingStatusAnswer, DeepLinkOnlyWithBothParts) {
  Settings settings;
  settings.deep_link_host = "https://t.me";
  Deps deps{nullptr, nullptr, &settings};
  auto state = PairingState::create();
  state->with_lock([](PairingRecord& r) {
    r.status = SessionStatus::waiting_for_user;
    r.bot_username = "the_bot";
    r.token = "1234567:abcdefgh";
    r.nonce = "secret-nonce";
    r.last_error = "hidden";
  });
  auto status = to_json(get_pairing_status(deps, *state));
  // The deep link needs both the bot username and the session id, so it stays null until the
  // session id is set. The nonce and last error never appear in the answer.
  EXPECT_TRUE(status["deep_link"].is_null());
  EXPECT_EQ(status["token_masked"], "123456\u2026:\u2026efgh");
  state->with_lock([](PairingRecord& r) {
    r.session_id = "AbCdEfGhIjKl";
    r.user_id = 77;
  });
  // The link is the deep-link host, then "/", the bot name and "?start=", then the session id.
  EXPECT_EQ(to_json(get_pairing_status(deps, *state)).dump(),
            "{\"state\":\"waiting_for_user\",\"bot_name\":\"the_bot\",\"user_id\":77,\"session_id\":\"AbCdEfGhIjKl\","
            "\"deep_link\":\"https://t.me/the_bot?start=AbCdEfGhIjKl\",\"token_masked\":\"123456\u2026:\u2026efgh\"}");
}

}  // namespace
}  // namespace tessivane::pairing
