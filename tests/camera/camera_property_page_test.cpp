// The camera's property page as the camera module serves it, connected to a
// camera of the same module in a real window: the frame size is editable, and
// Apply writes it with the frame length. Needs a display (DISPLAY for Wine).
#include <windows.h>
#include <ocidl.h>

#include <string>
#include <gtest/gtest.h>

#include "QvxBmpPushCam.h"
#include "resources/resource.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/module_under_test.h"

namespace {

// Drives the camera's property page through the same COM calls a property frame would make, and
// reads the result back from the camera rather than from the page. The test seeds a camera with a
// known configuration and picture list, hands it to the page, and activates the page inside a
// plain parent window. It then types into the page's edit boxes and calls Apply. The order
// matters: objects are set before Activate, and the page is deactivated and released before its
// parent window is destroyed.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// The VARIANT only carries a pointer to the local struct, which GetValue fills in place. A failed
// call is recorded without stopping the test, and the caller still gets a config back.
BmpPushConfig Config(IBmpPushSourceParams *params)
{
    BmpPushConfig config = {};
    VARIANT value = {};
    value.byref = &config;
    EXPECT_EQ(params->GetValue(&BPS_Config, &value), S_OK);
    return config;
}

TEST(CameraPropertyPage, EditsTheFrameSizeWithTheRateAndKeepsEveryPictureType)
{
    // Locals are destroyed in reverse order, so the interface pointers declared below go first,
    // then the module, and the COM scope last.
    ComScope com(COINIT_APARTMENTTHREADED);
    ModuleUnderTest module(L"QVX_BMPPushCam.ax");
    ASSERT_TRUE(module.Loaded()) << "QVX_BMPPushCam.ax not found beside the test program";
    ComPtr<IBaseFilter> camera;
    ComPtr<IBmpPushSourceParams> params;
    ComPtr<IPropertyPage> page;
    ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushCamera, camera.GetAddressOf()));
    ASSERT_HRESULT_SUCCEEDED(camera.As(&params));
    ASSERT_HRESULT_SUCCEEDED(module.Create(CLSID_BmpPushCameraPropertyPage, page.GetAddressOf()));
    // These values differ from the ones typed later, so an Apply that writes nothing fails: width
    // would still read 320, not 640.
    BmpPushConfig initial = {320, 240, 400000, 0};
    VARIANT value = {};
    value.byref = &initial;
    ASSERT_EQ(params->SetValue(&BPS_Config, &value), S_OK);
    CStringArray files;
    for (LPCWSTR file : {L"C:\\pictures\\one.png", L"C:\\pictures\\two.JPG", L"C:\\pictures\\three.bmp"})
        files.Add(file);
    value.byref = &files;
    ASSERT_EQ(params->SetValue(&BPS_FileList, &value), S_OK);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = ParentProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BpsCameraPageParent";
    RegisterClassW(&windowClass);
    HWND parent = CreateWindowExW(0, L"BpsCameraPageParent", L"camera page", WS_OVERLAPPEDWINDOW, 0, 0, 480, 320,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr) << "the page tests need a display (DISPLAY for Wine)";

    IUnknown *object = camera.Get();
    ASSERT_EQ(page->SetObjects(1, &object), S_OK);
    const RECT rect = {0, 0, 470, 290};
    ASSERT_EQ(page->Activate(parent, &rect, FALSE), S_OK);
    HWND window = GetWindow(parent, GW_CHILD);
    ASSERT_NE(window, nullptr);
    for (int id : {IDC_WIDTH, IDC_HEIGHT, IDC_FRAMELENGTH})
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, id))) << "box " << id << " cannot be edited";

    // SendMessageW returns only after the box has handled the text, so no message loop is needed
    // before Apply.
    SendMessageW(GetDlgItem(window, IDC_WIDTH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"640"));
    SendMessageW(GetDlgItem(window, IDC_HEIGHT), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"480"));
    SendMessageW(GetDlgItem(window, IDC_FRAMELENGTH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"333333"));
    ASSERT_EQ(page->Apply(), S_OK);
    const BmpPushConfig applied = Config(params.Get());
    EXPECT_EQ(applied.width, 640);
    EXPECT_EQ(applied.height, 480);
    EXPECT_EQ(applied.frameLength, 333333);
    CStringArray kept;
    value.byref = &kept;
    ASSERT_EQ(params->GetValue(&BPS_FileList, &value), S_OK);
    ASSERT_EQ(kept.GetSize(), 3) << "the page dropped pictures that are not .bmp files";
    EXPECT_STREQ(kept[1].GetString(), L"C:\\pictures\\two.JPG");

    EXPECT_EQ(page->Deactivate(), S_OK);
    // Passing zero objects makes the page let go of the camera.
    page->SetObjects(0, nullptr);
    page.Reset();
    DestroyWindow(parent);
}

}  // namespace
