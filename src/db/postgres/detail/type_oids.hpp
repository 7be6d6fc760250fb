#pragma once
// The OIDs of the built-in types, and how deep the types made of other types
// are followed. Shared by the type catalogue and the server's text forms.

#include <cstdint>

namespace ostrafel::db::postgres_detail {

// Type OIDs of the built-in types that have a reading of their own.
enum : std::uint32_t {
  kBoolOid = 16,
  kByteaOid = 17,
  kCharOid = 18,
  kNameOid = 19,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kTextOid = 25,
  kOidOid = 26,
  kJsonOid = 114,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kUnknownOid = 705,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimeOid = 1083,
  kTimestampOid = 1114,
  kTimestamptzOid = 1184,
  kIntervalOid = 1186,
  kTimetzOid = 1266,
  kNumericOid = 1700,
  kUuidOid = 2950,
  kJsonbOid = 3802,
  kTidOid = 27,
  kXidOid = 28,
  kCidOid = 29,
  kInt2VectorOid = 22,
  kOidVectorOid = 30,
  kCidrOid = 650,
  kMacaddr8Oid = 774,
  kMoneyOid = 790,
  kMacaddrOid = 829,
  kInetOid = 869,
  kBitOid = 1560,
  kVarbitOid = 1562,
  kRefcursorOid = 1790,
  kPgLsnOid = 3220,
  kXid8Oid = 5069,
  kPointOid = 600,
  kLsegOid = 601,
  kPathOid = 602,
  kBoxOid = 603,
  kPolygonOid = 604,
  kLineOid = 628,
  kCircleOid = 718,
  kTsvectorOid = 3614,
  kXmlOid = 142,
  kVoidOid = 2278,
  kRecordOid = 2249,
};

// How deep arrays of ranges of arrays ... are followed.
constexpr int kMaxNesting = 8;

}  // namespace ostrafel::db::postgres_detail
