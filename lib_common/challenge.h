// The client side of the connect challenge: the server sends 1,024 bytes
// enciphered with the challenge key; the client proves it holds the keys by
// answering the MD5 hex digest of the clear bytes, enciphered with the
// answer key, as 32 raw bytes.
#pragma once

constexpr int kChallengeBytes = 1024;
constexpr int kChallengeAnswerBytes = 32;

// Deciphers `challenge` in place and writes the 32-byte answer (no NUL).
void AnswerChallenge(char* challenge, char* answer);
