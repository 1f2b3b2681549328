// Win32 only: the handheld's SMS API (the text SMS protocol of Windows Mobile), declared from its
// published layout. A Windows CE build takes these from its SDK's <sms.h> and sms.lib instead; on a
// Windows PC, which has no such API, platform/win32/pc_sms_api.cpp provides the three functions.
#pragma once

#include "platform/win32/windows_api.h"

// <windows.h> maps SendMessage to SendMessageA or SendMessageW; the SMS service's SmsHandle has a
// SendMessage of its own.
#undef SendMessage

#if defined(_WIN32_WCE)
#include <sms.h>
#else

extern "C" {

typedef DWORD SMS_HANDLE;
typedef SMS_HANDLE* LPSMS_HANDLE;
typedef DWORD SMS_MESSAGE_ID;

#define SMS_MSGTYPE_TEXT L"Microsoft Text SMS Protocol"
#define SMS_MAX_ADDRESS_LENGTH 256
#define SMS_DATAGRAM_SIZE 140

#define SMS_MODE_RECEIVE 1
#define SMS_MODE_SEND 2

#define SMS_OPTION_DELIVERY_NONE 0x00000000
#define SMS_OPTION_DELIVERY_NO_RETRY 0x00000001

#define PS_MESSAGE_OPTION_NONE 0x00000000
#define PS_MESSAGE_OPTION_REPLYPATH 0x00000001
#define PS_MESSAGE_OPTION_STATUSREPORT 0x00000002

typedef enum sms_addresstype_tag {
  SMSAT_UNKNOWN = 0,
  SMSAT_INTERNATIONAL,
  SMSAT_NATIONAL,
  SMSAT_NETWORKSPECIFIC,
  SMSAT_SUBSCRIBER,
  SMSAT_ALPHANUMERIC,
  SMSAT_ABBREVIATED
} SMS_ADDRESS_TYPE;

typedef struct sms_address_tag {
  SMS_ADDRESS_TYPE smsatAddressType;
  WCHAR ptsAddress[SMS_MAX_ADDRESS_LENGTH];
} SMS_ADDRESS, *LPSMS_ADDRESS;

typedef enum sms_dataencoding_tag { SMSDE_OPTIMAL = 0, SMSDE_GSM, SMSDE_UCS2 } SMS_DATA_ENCODING;

typedef enum provider_specific_message_class_tag {
  PS_MESSAGE_CLASS0 = 0,
  PS_MESSAGE_CLASS1,
  PS_MESSAGE_CLASS2,
  PS_MESSAGE_CLASS3
} PROVIDER_SPECIFIC_MESSAGE_CLASS;

typedef enum provider_specific_replace_option_tag {
  PSRO_NONE = 0,
  PSRO_REPLACE_TYPE1,
  PSRO_REPLACE_TYPE2,
  PSRO_REPLACE_TYPE3,
  PSRO_REPLACE_TYPE4,
  PSRO_REPLACE_TYPE5,
  PSRO_REPLACE_TYPE6,
  PSRO_REPLACE_TYPE7,
  PSRO_RETURN_CALL,
  PSRO_DEPERSONALIZATION
} PROVIDER_SPECIFIC_REPLACE_OPTION;

// The provider data of the text SMS protocol: 164 bytes.
typedef struct text_provider_specific_data_tag {
  DWORD dwMessageOptions;
  PROVIDER_SPECIFIC_MESSAGE_CLASS psMessageClass;
  PROVIDER_SPECIFIC_REPLACE_OPTION psReplaceOption;
  DWORD dwHeaderDataSize;
  BYTE pbHeaderData[SMS_DATAGRAM_SIZE];
  BOOL fMessageContainsEMSHeaders;
  DWORD dwProtocolID;
} TEXT_PROVIDER_SPECIFIC_DATA;

HRESULT SmsOpen(const LPCWSTR ptsMessageProtocol, const DWORD dwMessageModes,
                LPSMS_HANDLE psmshHandle, HANDLE* const phMessageAvailableEvent);
HRESULT SmsSendMessage(const SMS_HANDLE smshHandle, const SMS_ADDRESS* const psmsaSMSCAddress,
                       const SMS_ADDRESS* const psmsaDestinationAddress,
                       const SYSTEMTIME* const pstValidityPeriod, const BYTE* const pbData,
                       const DWORD dwDataSize, const BYTE* const pbProviderSpecificData,
                       const DWORD dwProviderSpecificDataSize,
                       const SMS_DATA_ENCODING smsdeDataEncoding, const DWORD dwOptions,
                       SMS_MESSAGE_ID* psmsmidMessageID);
HRESULT SmsClose(const SMS_HANDLE smshHandle);

}  // extern "C"

#endif

static_assert(sizeof(TEXT_PROVIDER_SPECIFIC_DATA) == 164, "the text SMS protocol's provider data");
static_assert(sizeof(SMS_ADDRESS) == 4 + 2 * SMS_MAX_ADDRESS_LENGTH, "one SMS_ADDRESS");
