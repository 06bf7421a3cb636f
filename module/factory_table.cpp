// The module's class table. Filled in as the classes arrive.
#include "platform/streams.h"

CFactoryTemplate g_Templates[1] = {{L"", &GUID_NULL, nullptr, nullptr, nullptr}};
int g_cTemplates = 0;
