// Stored passwords.
//
// A stored password is the Base64 text of a record, little-endian:
//   0  2   checksum (BasicStringCheckSum of bytes 2.., low 16 bits)
//   2  4   IV length (16)
//   6  16  IV, random per record
//   22 4   cipher length N
//   26 N   AES-192-CBC cipher text, PKCS#7 padded
// made with the stored-password key (cryptokeys.h). In ini files the text
// stands behind two backslashes; any other value is the legacy byte-cipher
// form. Clear passwords are at most kMaxStoredPassword bytes.
//
// Failures print "[ERROR] ..." on the console; the password never appears in
// a message. The functions share nothing between calls.
#pragma once

#include "lib_base/tstring.h"

constexpr int kMaxStoredPassword = 2047;
constexpr int kMaxStoredCipher = 2048;

// Position-weighted sum of the bytes taken as signed values, remainder 65536.
int BasicStringCheckSum(const velmorix::tString& sData);

// 1 with the record's Base64 text in sCypherText, or 0 (sCypherText
// unchanged). An empty password gives an empty text and 1.
int WriteEncryptedPassword(const velmorix::tString& sPassword, velmorix::tString& sCypherText);
// The reverse (the caller removed the two backslashes). 1 with the clear
// password, or 0 with sPassword unchanged; an empty text gives "" and 1.
int ReadEncryptedPassword(const velmorix::tString& sCypherText, velmorix::tString& sPassword);

// Deciphers an ini password value in either form into clear; a damaged
// stored form gives an empty value.
void DecipherStoredPassword(const velmorix::tString& stored, velmorix::tString& clear);

// Kind "/" environment of an environment text, for log lines: never the
// connection string behind the second "/", which may carry credentials.
velmorix::tString EnvironmentDisplayName(const char* environment);
