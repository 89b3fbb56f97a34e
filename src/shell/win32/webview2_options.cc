#include "shell/win32/webview2_options.h"

#include <string>
#include <utility>
#include <vector>

#include "shell/win32/com_object.h"
#include "shell/win32/text.h"
#include "webview2/uuids.h"

namespace quenfold::shell::win32 {
namespace {

// The scheme of the local origin registered with the engine: a standard
// scheme with an authority, treated as secure, requested only by itself.
class scheme_registration final : public com_object<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit scheme_registration(std::wstring scheme) : m_scheme(std::move(scheme)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return co_task_copy(m_scheme, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    return value == nullptr ? E_POINTER : (*value = TRUE, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL /*value*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr)
      return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 /*count*/, LPCWSTR* /*origins*/) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    return value == nullptr ? E_POINTER : (*value = TRUE, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL /*value*/) override { return E_NOTIMPL; }

 private:
  std::wstring m_scheme;
};

// The options the environment is created with; the engine reads them
// through the getters (and may set none of them).
class environment_options final
    : public com_object<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit environment_options(const engine_options& o)
      : m_arguments(o.additional_browser_arguments),
        m_language(o.language),
        m_version(o.target_compatible_browser_version) {
    const auto end = o.local_origin.find("://");
    if (end != std::string::npos && end > 0) {
      m_schemes.push_back(make_com<ICoreWebView2CustomSchemeRegistration, scheme_registration>(
          to_wide(o.local_origin.substr(0, end))));
    }
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return co_task_copy(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return assign(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return co_task_copy(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return assign(m_language, value);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return co_task_copy(m_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return assign(m_version, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return allow == nullptr ? E_POINTER : (*allow = m_single_sign_on, S_OK);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    m_single_sign_on = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr)
      return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (m_schemes.empty())
      return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(m_schemes.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (list == nullptr)
      return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < m_schemes.size(); ++i) {
      list[i] = m_schemes[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(m_schemes.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count > 0 && registrations == nullptr)
      return E_POINTER;
    std::vector<com_ptr<ICoreWebView2CustomSchemeRegistration>> schemes;
    for (UINT32 i = 0; i < count; ++i)
      schemes.push_back(com_ptr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
    m_schemes = std::move(schemes);
    return S_OK;
  }

 private:
  static HRESULT assign(std::wstring& field, LPCWSTR value) {
    field = value == nullptr ? L"" : value;
    return S_OK;
  }

  std::wstring m_arguments;
  std::wstring m_language;
  std::wstring m_version;
  BOOL m_single_sign_on = FALSE;
  std::vector<com_ptr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

}  // namespace

com_ptr<ICoreWebView2EnvironmentOptions> make_environment_options(const engine_options& options) {
  return make_com<ICoreWebView2EnvironmentOptions, environment_options>(options);
}

}  // namespace quenfold::shell::win32
