// CSMSCntr, the one class of SMS.dll: the dual interface ISMSCntr, its IDispatch part served from
// the registered type library, SendSMS and Close relayed to the Gantrel program of the device.
#pragma once

#include "programs/SMS/SMSModule.h"
#include "programs/SMS/SMS_h.h"

namespace sms {

class CSMSCntr final : public ISMSCntr {
 public:
  CSMSCntr();
  CSMSCntr(const CSMSCntr&) = delete;
  CSMSCntr& operator=(const CSMSCntr&) = delete;

  // IUnknown: IUnknown, ISMSCntr and IDispatch, nothing else.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                             DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // ISMSCntr: 1 (S_FALSE) when the exchange with the device completed, 0 (S_OK) when a step
  // failed; the outcome is in the answer text either way.
  STDMETHODIMP SendSMS(BSTR number, BSTR message, BSTR* answer) override;
  STDMETHODIMP Close(BSTR* answer) override;

 private:
  ~CSMSCntr();
  LONG references_ = 1;
};

}  // namespace sms
