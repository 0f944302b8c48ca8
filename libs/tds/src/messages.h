// Every sentence the TDS client says about what it could not read, send or
// set up. Private to this library.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
#pragma once

namespace qv::tds::msg {

inline constexpr char kIllegalSectionStart[] = "illegal section start: ";
inline constexpr char kBase64DecodeErrorInvalid[] = "base64 decode error: invalid length";
inline constexpr char kBase64DecodeErrorInvalidSymbol[] = "base64 decode error: invalid symbol";
inline constexpr char kPEMSectionExceedsMaximum[] = "PEM section exceeds maximum allowed size of 10 MB";
inline constexpr char kMissingSectionEndMarker[] = "missing section end marker: -----END ";
inline constexpr char kCouldNotReadCertificate[] = "Could not read certificate ";
inline constexpr char kFailedParsePEMCertificate[] = "Failed to parse PEM certificate ";
inline constexpr char kHasUnsupportedFileExtension[] =
    " has an unsupported file-extension! Supported types are pem, "
    "crt and der.";
inline constexpr char kFailedParseDERPrivate[] = "Failed to parse DER private key ";
inline constexpr char kEncodingUnspportedEncodingLCID[] = "encoding: unspported encoding (LCID: ";
inline constexpr char kSortID[] = ", sort ID: ";
inline constexpr char kWriteZero[] = "write zero";
inline constexpr char kEndFile[] = "End of file";
inline constexpr char kExpectedPreLoginPacket[] = "expected a pre-login packet during the TLS handshake";
inline constexpr char kPreLoginPacketLength[] = "pre-login packet length shorter than its header";
inline constexpr char kCertificateNotX509[] = "the certificate is not an X.509 version 3 certificate";
// A refused server certificate: the reason, the sentence on an outdated
// version when that is the reason, then one advice whatever the reason. The
// advice names what a person can change, the connection's encryption
// setting, rather than calls of this client's configuration; its last clause
// is the way round a certificate of an outdated version, which is refused
// however it is signed.
inline constexpr char kCertificateRejected[] = "the server's certificate was rejected during the TLS handshake: ";
inline constexpr char kCertificateOutdated[] =
    " The SQL Server presented a certificate that the TLS stack considers too old (an outdated X.509 version); this "
    "frequently happens with the self-signed certificate SQL Server generates itself.";
inline constexpr char kCertificateAdvice[] =
    " To connect anyway, change the connection's encryption: choose “Encrypt and verify” with the certificate of the "
    "authority that signed the server's as the CA file (for the certificate SQL Server makes for itself, that "
    "certificate itself), or choose “Encrypt”, which accepts any certificate and checks no host name, and so is safe "
    "only on a network you trust; a certificate of an outdated X.509 version is refused however it is signed, and "
    "only “Encrypt” connects to such a server.";
inline constexpr char kCertificateHandshakeNote[] =
    " Note: SQL Server always performs a TLS handshake during login even when `Encrypt=false`, so this can occur "
    "regardless of the encryption setting.";
inline constexpr char kTLSHandshakeFlight[] = "the TLS handshake flight of ";
inline constexpr char kBytesDoesNotFit[] = " bytes does not fit one pre-login packet (at most 65527 bytes)";
inline constexpr char kTlsHandshakeEof[] = "tls handshake eof";
inline constexpr char kNeverGotDONEToken[] = "Never got DONE token.";
inline constexpr char kServerDidNotSend[] = "the server did not send the next part of the command result within ";
inline constexpr char kServerMayHaveStalled[] =
    " (the server may have stalled or be responding too slowly for the configured bound); the connection "
    "is now out of sync with the server and must be dropped; adjust the bound with "
    "`Config::command_timeout`, where an absent bound waits indefinitely";
inline constexpr char kROWTokenArrivedBefore[] = "ROW token arrived before any column metadata";
inline constexpr char kCouldNotFindColumn[] = "Could not find column with index ";
inline constexpr char kRowHasNoData[] = "row has no data for column index ";
inline constexpr char kCannotInterpret[] = "cannot interpret ";
inline constexpr char kI32Value[] = " as an i32 value";
inline constexpr char kConnectionHandshakePreloginTLS[] =
    "the connection handshake (prelogin, TLS negotiation and login) did not complete within ";
inline constexpr char kServerAcceptedTCPConnection[] =
    "; the server accepted the TCP connection but did not finish the handshake in time (it may have stalled, "
    "or be responding too slowly for the configured bound). Raise the log level to DEBUG to see which stage "
    "was reached last, or change the bound with `Config::handshake_timeout`.";
inline constexpr char kNeverGotDONETokenAcknowledging[] = "Never got a DONE token acknowledging the Attention signal.";
inline constexpr char kConnectionClosedBeforeAttention[] =
    "the connection closed before the Attention signal was acknowledged";
inline constexpr char kTwoMessagesWentWithout[] =
    "two messages went by without a DONE acknowledging the Attention signal";
inline constexpr char kFailedFillWholeBuffer[] = "failed to fill whole buffer";
inline constexpr char kInvalidEnvchangeType[] = "invalid envchange type ";
inline constexpr char kENVCHANGETransactionDescriptorLength[] = "ENVCHANGE transaction descriptor length ";
inline constexpr char kLoginACKTokenLength[] = "Login ACK: token length shorter than fixed header";
inline constexpr char kLoginACKInvalidTDS[] = "Login ACK: Invalid TDS version";
inline constexpr char kUnsupportedFeature[] = "unsupported feature ";
inline constexpr char kInvalidFeatureExtAck[] = "invalid Feature_Ext_Ack token: invalid data length ";
inline constexpr char kSESSIONSTATETokenLength[] = "SESSIONSTATE token length ";
inline constexpr char kExceedsMaximum[] = " exceeds the maximum";
inline constexpr char kSESSIONSTATETokenTooShort[] = "SESSIONSTATE token too short to contain SeqNo and Status";
inline constexpr char kFEDAUTHINFOTokenLength[] = "FEDAUTHINFO token length ";
inline constexpr char kORDERTokenLength[] = "ORDER token length ";
inline constexpr char kNotMultiple2[] = " is not a multiple of 2";
inline constexpr char kCOLINFOEntryHeaderExtends[] = "COLINFO entry header extends past the token length";
inline constexpr char kCOLINFOColNameLengthByte[] = "COLINFO ColName length byte extends past the token length";
inline constexpr char kCOLINFOColNameExtendsPast[] = "COLINFO ColName extends past the token length";
inline constexpr char kCOLINFOColNameNotValid[] = "COLINFO ColName is not valid UTF-16";
inline constexpr char kReturnValueInvalidStatus[] = "ReturnValue: invalid status";
inline constexpr char kALTROWUnknownComputeId[] = "ALTROW for unknown compute id ";
inline constexpr char kInvalidTokenType[] = "invalid token type ";
inline constexpr char kTABNAMETokenTruncatedWhile[] = "TABNAME token truncated while reading part length";
inline constexpr char kTABNAMETokenTruncatedWhileReading[] = "TABNAME token truncated while reading part name";
inline constexpr char kTABNAMETokenPartNot[] = "TABNAME token part is not valid UTF-16";
inline constexpr char kFEDAUTHINFOTokenTruncatedWhile[] = "FEDAUTHINFO token truncated while reading a DWORD";
inline constexpr char kFEDAUTHINFOTokenTruncatedWhileReading[] =
    "FEDAUTHINFO token truncated while reading an option id";
inline constexpr char kFEDAUTHINFOTokenDataOffset[] = "FEDAUTHINFO token data offset out of bounds";
inline constexpr char kFEDAUTHINFOTokenDataNot[] = "FEDAUTHINFO token data is not valid UTF-16";
inline constexpr char kSESSIONSTATEEntryLength[] = "SESSIONSTATE entry length ";
inline constexpr char kExceeds[] = " exceeds the ";
inline constexpr char kBytesRemainingToken[] = " bytes remaining in the token";
inline constexpr char kNoMorePacketsWire[] = "No more packets in the wire";
inline constexpr char kInvalidUTF16Data[] = "Invalid UTF-16 data.";
inline constexpr char kInvalidUnsupportedColumnType[] = "invalid or unsupported column type: ";
inline constexpr char kDecimalNumericInvalidPrecision[] = "decimal/numeric: invalid precision ";
inline constexpr char kPLPValueExceedsMaximum[] = "PLP value exceeds the maximum supported size of 2147483647 bytes";
inline constexpr char kMoneyLength[] = "money: length of ";
inline constexpr char kInvalid[] = " is invalid";
inline constexpr char kDatetimenLength[] = "datetimen: length of ";
inline constexpr char kTimenInvalidLength[] = "timen: invalid length ";
inline constexpr char kInvalidFixedLengthType[] = "invalid fixed-length type";
inline constexpr char kDecimalInvalidSign[] = "decimal: invalid sign";
inline constexpr char kDecimalNumericInvalidLength[] = "decimal/numeric: invalid length of ";
inline constexpr char kDecimalNumericMagnitudeExceeds[] = "decimal/numeric: magnitude exceeds the representable range";
inline constexpr char kNvarcharInvalidPlpLength[] = "nvarchar: invalid plp length";
inline constexpr char kNvarcharInvalidUTF16[] = "nvarchar: invalid UTF-16 sequence";
inline constexpr char kStringColumnMissingCollation[] = "string column missing collation";
inline constexpr char kInvalidSequence[] = "invalid sequence";
inline constexpr char kNtextOddByteLength[] = "ntext: odd byte length ";
inline constexpr char kSqlVariantExpected[] = "sql_variant: expected ";
inline constexpr char kPropertyByteGot[] = " property byte(s), got ";
inline constexpr char kSqlVariantExpectedValue[] = "sql_variant: expected value length ";
inline constexpr char kSqlVariantInvalidTotal[] = "sql_variant: invalid total length 1";
inline constexpr char kSqlVariantTotalLength[] = "sql_variant: total length ";
inline constexpr char kTooSmall[] = " too small for ";
inline constexpr char kPropertyBytes[] = " property bytes";
inline constexpr char kSqlVariantValueLength[] = "sql_variant: value length ";
inline constexpr char kSqlVariantFixedBase[] = "sql_variant: fixed base type ";
inline constexpr char kMustNotCarryProperty[] = " must not carry property bytes";
inline constexpr char kSqlVariantUnknownBase[] = "sql_variant: unknown base type 0x";
inline constexpr char kSqlVariantDatetime2Value[] = "sql_variant: datetime2 value too short";
inline constexpr char kSqlVariantDatetimeoffsetValue[] = "sql_variant: datetimeoffset value too short";
inline constexpr char kSqlVariantDatetimeoffsetTime[] = "sql_variant: datetimeoffset time length too large";
inline constexpr char kSqlVariantEmptyNumeric[] = "sql_variant: empty numeric value";
inline constexpr char kSqlVariantInvalidNumeric[] = "sql_variant: invalid numeric scale ";
inline constexpr char kSqlVariantInvalidNumericSign[] = "sql_variant: invalid numeric sign";
inline constexpr char kSqlVariantInvalidNumericMagnitude[] = "sql_variant: invalid numeric magnitude length ";
inline constexpr char kSqlVariantNumericMagnitude[] = "sql_variant: numeric magnitude out of range";
inline constexpr char kSqlVariantInvalidSequence[] = "sql_variant: invalid sequence";
inline constexpr char kSqlVariantInvalidNchar[] = "sql_variant: invalid nchar length";
inline constexpr char kSqlVariantUnsupportedBase[] = "sql_variant: unsupported base type ";
inline constexpr char kIntnLength[] = "intn: length of ";
inline constexpr char kBitnLength[] = "bitn: length of ";
inline constexpr char kFloatnLength[] = "floatn: length of ";
inline constexpr char kGuidLength[] = "guid: length of ";
inline constexpr char kDatenLength[] = "daten: length of ";
inline constexpr char kTimenInvalidValueLength[] = "timen: invalid value length ";
inline constexpr char kDatetime2InvalidValueLength[] = "datetime2: invalid value length ";
inline constexpr char kDatetimeoffsetInvalidValueLength[] = "datetimeoffset: invalid value length ";
inline constexpr char kUnsupportedColumnType[] = "unsupported column type: ";
inline constexpr char kInvalidTypeInformation[] = "invalid type information";
inline constexpr char kOnServer[] = "' on server ";
inline constexpr char kOnLine[] = " on line ";
inline constexpr char kCannotParseIntegerEmpty[] = "cannot parse integer from empty string";
inline constexpr char kStringValue[] = " as a String value";
inline constexpr char kInvalidDataTypeExpecting[] = "invalid data type, expecting ";
inline constexpr char kButFound[] = " but found ";
inline constexpr char kMoneyValue[] = "money: value ";
inline constexpr char kOutRangeSmallmoney214[] = " is out of range for smallmoney (-214_748.3648 ..= 214_748.3647)";
inline constexpr char kOutRangeMoney922[] =
    " is out of range for money (-922_337_203_685_477.5808 ..= 922_337_203_685_477.5807)";
inline constexpr char kNotFiniteNaNInf[] = " is not finite (NaN/Inf cannot be encoded)";
inline constexpr char kOverflowsWhileRescalingMoney[] = " overflows while rescaling to money";
inline constexpr char kTimenInvalidScale[] = "timen: invalid scale ";
inline constexpr char kTimeIncrements[] = "time increments ";
inline constexpr char kDoNotFit[] = " do not fit the ";
inline constexpr char kByteFieldScale[] = "-byte field for scale ";
inline constexpr char kDateDayCount[] = "date day count ";
inline constexpr char kOut3ByteRange[] = " is out of the 3-byte range";
inline constexpr char kInvalidDatetimeExpectingDate[] =
    "invalid datetime, expecting a date not earlier than 1900-01-01 but got ";
inline constexpr char kDaysAfterYear1[] = " days after year 1";
inline constexpr char kInvalidDatetime2Scale[] = "invalid datetime2 scale ";
inline constexpr char kXmlPayloadByteLength[] = "xml payload byte length overflows u32";
inline constexpr char kSqlVariantString[] = "sql_variant: string of ";
inline constexpr char kBytesExceeds8000Byte[] = " bytes exceeds the 8000 byte limit";
inline constexpr char kSqlVariantBinary[] = "sql_variant: binary of ";
inline constexpr char kUnrepresentableCharacter[] = "unrepresentable character";
inline constexpr char kEncodedStringLength[] = "Encoded string length ";
inline constexpr char kExceedColumnLimit[] = " exceed column limit ";
inline constexpr char kNumericRescaleOverflow[] = "numeric rescale overflow";
inline constexpr char kStringTooLongB[] = "string is too long for a B_VARCHAR (";
inline constexpr char kUTF16CodeUnits[] = " UTF-16 code units, max 255)";
inline constexpr char kStringTooLongUS[] = "string is too long for a US_VARCHAR (";
inline constexpr char kUTF16CodeUnitsMax[] = " UTF-16 code units, max 65535)";
inline constexpr char kBinaryLength[] = "Binary length ";
inline constexpr char kHeaderInvalidPacketType[] = "header: invalid packet type: ";
inline constexpr char kHeaderInvalidPacketStatus[] = "header: invalid packet status";
inline constexpr char kInvalidPacketLength[] = "Invalid packet length";
inline constexpr char kBytesRemainingStream[] = "bytes remaining on stream";
inline constexpr char kInvalidEncryptionValue[] = "invalid encryption value: ";
inline constexpr char kPreloginInvalidThreadidLength[] = "prelogin: invalid threadid length: ";
inline constexpr char kUnsupportedPreloginToken[] = "unsupported prelogin token: ";
inline constexpr char kServerRejectedRequestedInstance[] = "server rejected the requested instance ";
inline constexpr char kINSTOPTValidityByteNon[] = " (INSTOPT validity byte was non-zero, got ";
inline constexpr char kClientCertificateFile[] = "Client certificate file ";
inline constexpr char kContainsNoCertificates[] = " contains no certificates";
inline constexpr char kCouldNotReadPrivate[] = "Could not read private key ";
inline constexpr char kFailedParsePEMPrivate[] = "Failed to parse PEM private key ";
inline constexpr char kNoPrivateKeyFound[] = ": no private key found";
inline constexpr char kUnknownInvalidKeyFormat[] = "unknown or invalid key format";
inline constexpr char kPrivateKey[] = "Private key ";
inline constexpr char kHasUnsupportedFileExtensionSupported[] =
    " has an unsupported file-extension! Supported types are pem, "
    "key and der.";
inline constexpr char kCASource[] = "the CA source `";
inline constexpr char kContainedNoUsableCertificates[] = "` contained no usable certificates";
inline constexpr char kContainsInvalidCertificate[] = "` contains an invalid certificate: ";
inline constexpr char kCouldNotLoadPlatform[] = "could not load platform certificates";
inline constexpr char kNoUsableCACertificates[] = "no usable CA certificates found in the platform trust store";
inline constexpr char kInvalidDnsName[] = "invalid dns name";

}  // namespace qv::tds::msg
