#pragma once
// Takes links dropped onto a window (a browser's link, selected text) for the address box.

#include <windows.h>
#include <ole2.h>

#include <functional>

#include "base/Text.h"

namespace bf {

class LinkDropTarget final : public IDropTarget {
 public:
  explicit LinkDropTarget(std::function<void(const Text&)> onLink);

  // IUnknown; the window holds one reference for as long as it is registered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL at,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL at, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keys, POINTL at,
                                 DWORD* effect) override;

 private:
  std::function<void(const Text&)> m_onLink;
  LONG m_references = 1;
  bool m_hasLink = false;
};

// The link a drop carries: a browser's URL, else its text; empty when it has neither.
Text LinkIn(IDataObject* data);

}  // namespace bf
