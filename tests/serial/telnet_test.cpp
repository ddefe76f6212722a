// The telnet framing of a handed-over caller socket: what the caller sends
// (commands, subnegotiations and line ends split anywhere over the reads), the
// answers to its negotiation, and what the door's bytes become on the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "telnet.h"
#include "testsupport.h"

namespace {

// Everything that waits on `fd` now.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Values go through int because IAC and its neighbours are above 127; the cast keeps the low eight
// bits, so 255 becomes the byte \xff. A 0 is appended like any other value, so the result may hold
// NULs.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

TEST(TelnetCodec, DecodesWhatTheCallerSends) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::string data, replies;
  };
  const std::string iac = Bytes({IAC});
  for (const Case& c : std::vector<Case>{
           {"plain text", {"hello"}, "hello", ""},
           {"IAC IAC is the byte 255", {"a" + Bytes({IAC, IAC}) + "b"}, "a\xff" "b", ""},
           {"IAC IAC split over two reads", {"a" + iac, iac + "b"}, "a\xff" "b", ""},
           {"subnegotiation skipped", {"x" + Bytes({IAC, SB, TTYPE, 0}) + "VT100" + Bytes({IAC, SE}) + "y"},
            "xy", ""},
           {"subnegotiation over three reads",
            {"x" + Bytes({IAC, SB, NAWS, 0}), Bytes({80, 0, IAC}), Bytes({SE}) + "y"}, "xy", ""},
           {"IAC IAC inside a subnegotiation",
            {Bytes({IAC, SB, NAWS, IAC, IAC, 0, 25, IAC, SE}) + "z"}, "z", ""},
           {"CR NUL is CR", {std::string("a\r\0b", 4)}, "a\rb", ""},
           {"CR LF is CR", {"a\r\nb"}, "a\rb", ""},
           {"CR and LF in two reads", {"a\r", "\nb"}, "a\rb", ""},
           {"CR before a letter keeps it", {"\rx"}, "\rx", ""},
           {"LF alone stays", {"a\nb"}, "a\nb", ""},
           {"NOP, GA and AYT dropped", {"a" + Bytes({IAC, 241}) + "b" + Bytes({IAC, 249}) + "c" +
                                        Bytes({IAC, 246})},
            "abc", ""},
           {"command split after IAC", {"a" + iac, Bytes({WILL}), Bytes({NAWS}) + "b"}, "ab",
            Bytes({IAC, DONT, NAWS})},
           {"DO ECHO answered WILL", {Bytes({IAC, DO, ECHO})}, "", Bytes({IAC, WILL, ECHO})},
           {"DO SGA twice answered once", {Bytes({IAC, DO, SGA, IAC, DO, SGA})}, "",
            Bytes({IAC, WILL, SGA})},
           {"DO TTYPE refused", {Bytes({IAC, DO, TTYPE})}, "", Bytes({IAC, WONT, TTYPE})},
           {"DO TTYPE repeated: refused once", {Bytes({IAC, DO, TTYPE, IAC, DO, TTYPE}), Bytes({IAC, DO, TTYPE})},
            "", Bytes({IAC, WONT, TTYPE})},
           {"WILL NAWS repeated: refused once", {Bytes({IAC, WILL, NAWS, IAC, WILL, NAWS, IAC, DO, NAWS})},
            "", Bytes({IAC, DONT, NAWS, IAC, WONT, NAWS})},
           {"WILL NAWS refused", {Bytes({IAC, WILL, NAWS})}, "", Bytes({IAC, DONT, NAWS})},
           {"WILL ECHO refused: one side echoes", {Bytes({IAC, WILL, ECHO})}, "",
            Bytes({IAC, DONT, ECHO})},
           {"WILL SGA agreed", {Bytes({IAC, WILL, SGA})}, "", Bytes({IAC, DO, SGA})},
           {"DONT for an option that is off: no answer", {Bytes({IAC, DONT, BINARY})}, "", ""},
           {"WONT for an option that is off: no answer", {Bytes({IAC, WONT, ECHO})}, "", ""},
           {"DO then DONT ECHO", {Bytes({IAC, DO, ECHO, IAC, DONT, ECHO})}, "",
            Bytes({IAC, WILL, ECHO, IAC, WONT, ECHO})},
       }) {
    SCOPED_TRACE(c.name);
    TelnetCodec codec;
    std::string data, replies;
    for (const std::string& r : c.reads) data += codec.Decode(r, replies);
    EXPECT_TRUE(SameBytes(c.data, data));
    EXPECT_TRUE(SameBytes(c.replies, replies));
  }
}

TEST(TelnetCodec, GreetingIsAnsweredWithoutEchoingBack) {
  TelnetCodec codec;
  EXPECT_TRUE(SameBytes(Bytes({IAC, WILL, ECHO, IAC, WILL, SGA}), codec.Greeting()));
  std::string replies;
  // On a fresh codec DO ECHO draws a WILL ECHO, as the table above shows. After Greeting the same
  // bytes are the caller's answer to an offer already made, and replying again could set both
  // sides answering each other forever.
  EXPECT_EQ(codec.Decode(Bytes({IAC, DO, ECHO, IAC, DONT, SGA}), replies), "");
  EXPECT_TRUE(SameBytes("", replies)) << "answers to the door's own requests need no answer";
  EXPECT_TRUE(codec.OurOption(ECHO));
  EXPECT_FALSE(codec.OurOption(SGA)) << "refused";
}

TEST(TelnetCodec, EncodesTheDoorsBytes) {
  struct Case {
    const char* name;
    std::string data;
    bool binary;
    std::string wire;
  };
  for (const Case& c : std::vector<Case>{
           {"IAC doubled", "a\xff" "b", false, "a\xff\xff" "b"},
           {"CR LF unchanged", "line\r\n", false, "line\r\n"},
           {"bare CR gets NUL", "a\rb", false, std::string("a\r\0b", 4)},
           {"CR at the end gets NUL", "a\r", false, std::string("a\r\0", 3)},
           {"binary: CR alone", "a\rb", true, "a\rb"},
           {"binary: IAC still doubled", "\xff\xff", true, "\xff\xff\xff\xff"},
           {"every other byte as it is", "\x1b[0m\x01\x80\xfe", false, "\x1b[0m\x01\x80\xfe"},
       }) {
    SCOPED_TRACE(c.name);
    // Encode is called without a codec object, so it remembers nothing between calls and the
    // caller must pass the mode. A CR that ends the data therefore gets its NUL at once, even if
    // the next call were to begin with LF.
    EXPECT_TRUE(SameBytes(c.wire, TelnetCodec::Encode(c.data, c.binary)));
  }
}

TEST(TelnetCodec, BinaryModeForATransferAndBack) {
  TelnetCodec codec;
  // Binary is agreed separately for each direction: WILL covers what the door sends, DO what the
  // caller sends. Hence two requests, two answers and two flags to check.
  EXPECT_TRUE(SameBytes(Bytes({IAC, WILL, BINARY, IAC, DO, BINARY}), codec.RequestBinary(true)));
  std::string replies;
  codec.Decode(Bytes({IAC, DO, BINARY, IAC, WILL, BINARY}), replies);
  EXPECT_TRUE(SameBytes("", replies));
  EXPECT_TRUE(codec.BinaryOut());
  EXPECT_TRUE(codec.BinaryIn());
  // In text mode these six bytes would shrink to "a\rb\r", as the LF and the NUL after a CR are
  // dropped.
  EXPECT_TRUE(SameBytes(std::string("a\r\nb\r\0", 6), codec.Decode(std::string("a\r\nb\r\0", 6), replies)))
      << "binary input keeps every byte after a CR";
  EXPECT_TRUE(SameBytes(Bytes({IAC, WONT, BINARY, IAC, DONT, BINARY}), codec.RequestBinary(false)));
  // The caller's DONT and WONT only confirm the door's own withdrawal, so they must draw no reply
  // either.
  codec.Decode(Bytes({IAC, DONT, BINARY, IAC, WONT, BINARY}), replies);
  EXPECT_TRUE(SameBytes("", replies));
  EXPECT_FALSE(codec.BinaryOut());
  EXPECT_FALSE(codec.BinaryIn());
}

// A caller who requests every option over and over gets one answer per
// option and side, however long it goes on, and one who switches an option
// on and off again and again is answered a few times only.
TEST(TelnetCodec, ARequestFloodGetsFewAnswers) {
  TelnetCodec codec;
  std::string flood;
  for (int round = 0; round < 50; ++round) {
    for (int option = 0; option < 256; ++option) {
      flood += Bytes({IAC, DO, option, IAC, WILL, option});
    }
  }
  std::string replies;
  EXPECT_EQ(codec.Decode(flood, replies), "");
  EXPECT_LE(replies.size(), 2u * 256u * 3u);
  std::string toggles;
  for (int round = 0; round < 1000; ++round) {
    toggles += Bytes({IAC, DO, ECHO, IAC, DONT, ECHO, IAC, WILL, SGA, IAC, WONT, SGA});
  }
  replies.clear();
  codec.Decode(toggles, replies);
  EXPECT_LE(replies.size(), 2u * 16u * 3u);
  EXPECT_GE(replies.size(), 2u * 3u) << "the first changes are answered";
}

// The relay asks for binary mode for the transfer and afterwards goes back to
// the modes in force before it: a caller who asked for binary both ways at
// the start keeps it, and hears nothing about it at either end.
TEST(TelnetRelay, AfterATransferTheModesBeforeItHold) {
  struct Case {
    const char* name;
    std::string atConnect;  // what the caller asked for at the start
    std::string begin, end;  // what the door sends when the transfer begins and ends
  };
  for (const Case& c : std::vector<Case>{
           {"text mode before", "", Bytes({IAC, WILL, BINARY, IAC, DO, BINARY}),
            Bytes({IAC, WONT, BINARY, IAC, DONT, BINARY})},
           {"binary both ways before", Bytes({IAC, DO, BINARY, IAC, WILL, BINARY}), "", ""},
           {"binary to the caller only", Bytes({IAC, DO, BINARY}), Bytes({IAC, DO, BINARY}),
            Bytes({IAC, DONT, BINARY})},
       }) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    TelnetCodec codec;
    std::string replies;
    codec.Decode(c.atConnect, replies);
    const bool outBefore = codec.BinaryOut(), inBefore = codec.BinaryIn();
    TelnetRelay relay(codec);
    relay.SetSocket(sv[1]);
    relay.Begin();
    relay.Pump(-1, -1, 0);
    EXPECT_TRUE(SameBytes(c.begin, ReadAll(sv[0])));
    // The caller agrees to whatever was asked.
    std::string agree;
    if (!outBefore) agree += Bytes({IAC, DO, BINARY});
    if (!inBefore) agree += Bytes({IAC, WILL, BINARY});
    ASSERT_EQ(write(sv[0], agree.data(), agree.size()), static_cast<ssize_t>(agree.size()));
    relay.Pump(-1, -1, 100);
    relay.End(-1);
    EXPECT_TRUE(SameBytes(c.end, ReadAll(sv[0])));
    EXPECT_EQ(codec.BinaryOut(), outBefore);
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(TelnetCodec, AssumedBinaryKeepsTheByteAfterACr) {
  TelnetCodec codec;
  std::string replies;
  codec.AssumeBinary(true);
  // No option was negotiated here; AssumeBinary alone has to stop the CR handling of the input.
  EXPECT_TRUE(SameBytes(std::string("\r\0\r\n", 4), codec.Decode(std::string("\r\0\r\n", 4), replies)));
  codec.AssumeBinary(false);
  EXPECT_TRUE(SameBytes("\r", codec.Decode(std::string("\r\0", 2), replies)));
}

TEST(TelnetCodec, ChangeOfMindWhileAnAnswerIsOnItsWay) {
  TelnetCodec codec;
  codec.RequestBinary(true);
  // The first request is still unanswered, so the codec sends nothing and has to remember that
  // binary is no longer wanted.
  EXPECT_TRUE(SameBytes("", codec.RequestBinary(false))) << "nothing to undo yet";
  std::string replies;
  codec.Decode(Bytes({IAC, DO, BINARY, IAC, WILL, BINARY}), replies);
  // The caller's late agreement is what releases the withdrawal: DO BINARY draws WONT, WILL BINARY
  // draws DONT. Both directions then count as off at once, without waiting for the caller to
  // confirm.
  EXPECT_TRUE(SameBytes(Bytes({IAC, WONT, BINARY, IAC, DONT, BINARY}), replies));
  EXPECT_FALSE(codec.BinaryOut());
  EXPECT_FALSE(codec.BinaryIn());
}

}  // namespace
