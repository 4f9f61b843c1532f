// Tokens, codes, token hashes, password hashes and pairing proofs.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/clock.hpp"
#include "share/host/credentials.hpp"
#include "share/host/pairing.hpp"
#include "support.hpp"

using namespace brevane;
using namespace brevane::share;
using namespace hosttest;

TEST(Credentials, TokensAndCodesUseOnlyTheAlphabetEvenly) {
    std::map<char, int> counts;
    for (int i = 0; i < 2000; ++i) {
        const std::string t = auth::generate_token();
        ASSERT_EQ(t.size(), 24u);
        for (char c : t) {
            ASSERT_NE(auth::kTokenAlphabet.find(c), std::string_view::npos) << t;
            ++counts[c];
        }
        const std::string code = auth::generate_pairing_code();
        ASSERT_EQ(code.size(), 9u);
        ASSERT_EQ(code[4], '-');
        // Nine characters become eight because normalising drops the hyphen at index 4.
        ASSERT_EQ(auth::normalise_code(code).size(), 8u);
    }
    // 48000 draws, 1600 expected per character: a plain modulo would give the first
    // sixteen 1800 and the rest 1600.
    ASSERT_EQ(counts.size(), 30u);
    int first = 0, rest = 0;
    // Splits the draws at alphabet index 16, since 256 = 8 * 30 + 16: a random byte taken modulo
    // 30 would hit the first sixteen characters 9 ways and the other fourteen 8 ways. The ratio
    // per character would then be 9 / 8 = 1.125, well outside the bounds below.
    for (auto [c, n] : counts) (auth::kTokenAlphabet.find(c) < 16 ? first : rest) += n;
    const double ratio = (first / 16.0) / (rest / 14.0);
    EXPECT_LT(ratio, 1.06);
    EXPECT_GT(ratio, 0.94);
}

TEST(Credentials, NormaliseCode) {
    struct Case {
        std::string in, out;
    } cases[] = {{"2345-abcd", "2345ABCD"},
                 {"  2345  ABCD ", "2345ABCD"},
                 {"\xC3\xA9-1", "1"},
                 {"", ""},
                 {"o0-Il", "O0IL"}};
    for (const auto& c : cases) EXPECT_EQ(auth::normalise_code(c.in), c.out) << c.in;
}

TEST(Credentials, TokenHashIsExactSha256Hex) {
    EXPECT_EQ(auth::hash_token("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Unlike a pairing code, a token is hashed exactly as given, with no change of case and no
    // trimming.
    EXPECT_NE(auth::hash_token("abcd"), auth::hash_token("ABCD"));
    EXPECT_NE(auth::hash_token("abcd"), auth::hash_token(" abcd"));
    EXPECT_TRUE(auth::equal_constant_time("same", "same"));
    EXPECT_FALSE(auth::equal_constant_time("same", "sane"));
    EXPECT_FALSE(auth::equal_constant_time("same", "same "));
}

TEST(Credentials, PasswordHashesArePhcWithFreshSalt) {
    auto a = auth::hash_password("correct horse", kCheap);
    auto b = auth::hash_password("correct horse", kCheap);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=8,t=1,p=1$")) << *a;
    EXPECT_TRUE(auth::verify_password("correct horse", *a));
    EXPECT_TRUE(auth::verify_password("correct horse", *b));
    EXPECT_FALSE(auth::verify_password("correct horsE", *a));
    EXPECT_FALSE(auth::verify_password("correct horse", "not a phc string"));
    EXPECT_FALSE(auth::verify_password("correct horse", ""));
    // An argon2i string is not accepted as a stored Argon2id hash.
    std::string other = *a;
    // The ten characters of "$argon2id$" are swapped and the cost, salt and hash stay as they
    // were, so the refusal can only come from the changed variant.
    other.replace(0, 10, "$argon2i$");
    EXPECT_FALSE(auth::verify_password("correct horse", other));
}

TEST(Credentials, DefaultCostIsTheStoredForm) {
    auto h = auth::hash_password("password1");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *h;
    // 16-byte salt and 32-byte hash in unpadded Base64.
    const auto salt_at = h->find('$', 31);
    // The prefix above is 31 characters long, so the search from 31 finds the dollar after the
    // salt. 16 bytes are 128 bits, or 22 Base64 characters; 32 bytes are 256 bits, or 43.
    EXPECT_EQ(salt_at, 31u + 22u);
    EXPECT_EQ(h->size() - salt_at - 1, 43u);
    EXPECT_TRUE(auth::verify_password("password1", *h));
}

TEST(Pairing, ProofsAgreeOnlyOnTheSameCodeFingerprintAndNonce) {
    const std::string fp(64, 'a');
    const std::string n = pairing::nonce();
    ASSERT_EQ(n.size(), 24u);
    const std::string p = pairing::client_proof("2345-ABCD", fp, n);
    EXPECT_EQ(p.size(), 64u);
    // The proof normalises the code itself, so the way a person types it does not matter.
    EXPECT_EQ(p, pairing::client_proof("2345abcd", fp, n));
    EXPECT_EQ(p, pairing::proof(pairing::kClientLabel, " 2345 abcd ", fp, n));
    // The label goes into the proof, so a client's proof cannot be sent back as the server's.
    EXPECT_NE(p, pairing::server_proof("2345-ABCD", fp, n));
    EXPECT_NE(p, pairing::client_proof("2345-ABCE", fp, n));
    EXPECT_NE(p, pairing::client_proof("2345-ABCD", std::string(64, 'b'), n));
    EXPECT_NE(p, pairing::client_proof("2345-ABCD", fp, n + "X"));
    EXPECT_EQ(pairing::kClientLabel.size(), 22u);
    EXPECT_EQ(pairing::kServerLabel.size(), 22u);
    EXPECT_TRUE(pairing::proofs_match(p, p));
    EXPECT_FALSE(pairing::proofs_match(p, p.substr(1)));
}

TEST(Pairing, KnownHmacVector) {
    // HMAC-SHA256 under "2345ABCD" of the three fields, each after its length as eight
    // big-endian bytes, worked out with Python's hmac module.
    EXPECT_EQ(pairing::proof(pairing::kClientLabel, "2345-abcd", "fp", "nonce"),
              "76f7b400b66693ac54ef84439576cb0d89a4b210b5c2f91c379288a041f396da");
}

TEST(Pairing, SessionLimitsTimeAndAttempts) {
    clock::ManualClock clock;
    const std::string fp(64, 'f');
    const std::string n = "NONCE";
    auto s = pairing::PairingSession::open("2345-abcd", clock);
    EXPECT_EQ(s.code, "2345ABCD");

    // Right proof at exactly 300 seconds still passes and spends nothing.
    clock.advance(std::chrono::seconds(300));
    EXPECT_TRUE(s.verify(fp, n, pairing::client_proof("2345ABCD", fp, n), clock));
    EXPECT_EQ(s.attempts_left, 3u);

    // The steps share one session and must run in this order. Three wrong proofs take
    // attempts_left from 3 to 0; the fourth proof is right but finds none left. The clock stands
    // still at 300 seconds, which still passed above, so that refusal comes from the attempts and
    // not from the time.
    struct Step {
        std::string proof;
        std::string key;
        std::string text;
        std::uint32_t left;
    } steps[] = {
        {"short", "share.pair.incorrect", "that code is not right \u2014 2 attempt(s) left", 2},
        {pairing::server_proof("2345ABCD", fp, n), "share.pair.incorrect",
         "that code is not right \u2014 1 attempt(s) left", 1},
        {pairing::client_proof("2345ABCE", fp, n), "share.pair.incorrect",
         "that code is not right, and there are no attempts left \u2014 ask for a new one", 0},
        {pairing::client_proof("2345ABCD", fp, n), "share.pair.expired",
         "that code has expired \u2014 ask the host for a new one", 0},
    };
    for (const auto& st : steps) {
        auto r = s.verify(fp, n, st.proof, clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().said().key(), st.key);
        EXPECT_EQ(r.error().text(), st.text);
        EXPECT_EQ(s.attempts_left, st.left);
    }
    auto incorrect = pairing::PairingRefusal{pairing::Incorrect{0}}.said();
    ASSERT_EQ(incorrect.params().size(), 1u);
    EXPECT_EQ(incorrect.params().at("count"), json::Value(0u));

    // Past the window: expired even with the right proof and attempts left.
    auto late = pairing::PairingSession::open("2345ABCD", clock);
    // This session was opened with the clock already at 300, and its window counts from then, so
    // 301 more seconds are needed to pass it.
    clock.advance(std::chrono::seconds(301));
    auto r = late.verify(fp, n, pairing::client_proof("2345ABCD", fp, n), clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().said().key(), "share.pair.expired");
    // A refusal for lateness spends no attempt.
    EXPECT_EQ(late.attempts_left, 3u);
    EXPECT_EQ(pairing::PairingRefusal{pairing::NotPairing{}}.said().key(), "share.pair.notPairing");
}
