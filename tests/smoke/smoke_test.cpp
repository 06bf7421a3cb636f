#include <windows.h>
#include <gtest/gtest.h>
TEST(Smoke, ModuleLoads)
{
    HMODULE module = LoadLibraryW(L"QVX_BMPPushSrc.ax");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
    FreeLibrary(module);
}
