// Resource identifiers of SMS.dll (shared by SMS.rc and the module).
#pragma once

#define IDS_PROJNAME 100
#define IDR_SMS 101
#define IDR_SMSCNTR 102
