/*
 * Reads links out of OLE drag-and-drop data and serves as the window's drop target. LinkIn tries
 * the browser URL format first, then plain Unicode text, passes each through DroppedLink and keeps
 * the first non-empty result. LinkDropTarget checks the data once in DragEnter, answers DragOver
 * from that stored result, and in Drop reads the data again and hands a non-empty link to the
 * callback. Its reference count starts at one, and Release deletes the object when the count
 * reaches zero.
 */
#include "app/window/win/LinkDropTargetWin.h"

#include <shlobj.h>

#include <string>

#include "app/DroppedLink.h"
#include "base/WideText.h"

namespace bf {

namespace {

// The UTF-16 text a drop holds in that format, at most as long as its memory.
bool WideTextIn(IDataObject* data, CLIPFORMAT format, std::wstring* text) {
  FORMATETC wanted{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&wanted, &medium))) return false;
  bool got = false;
  if (medium.tymed == TYMED_HGLOBAL) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(medium.hGlobal))) {
      // The block's size bounds the scan, so text with no terminating null stops at the block's
      // end; for example, a 10-byte block yields at most 5 characters.
      const std::size_t most = ::GlobalSize(medium.hGlobal) / sizeof(wchar_t);
      std::size_t length = 0;
      while (length < most && chars[length] != L'\0') ++length;
      text->assign(chars, length);
      ::GlobalUnlock(medium.hGlobal);
      got = true;
    }
  }
  ::ReleaseStgMedium(&medium);
  return got;
}

}  // namespace

Text LinkIn(IDataObject* data) {
  if (data == nullptr) return {};
  const auto url = static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(CFSTR_INETURLW));
  for (CLIPFORMAT format : {url, static_cast<CLIPFORMAT>(CF_UNICODETEXT)}) {
    std::wstring text;
    if (WideTextIn(data, format, &text)) {
      Text link = DroppedLink(TextFromWide(text));
      // A format whose text gives no link falls through to the next one, so plain text still gets
      // its turn.
      if (!link.empty()) return link;
    }
  }
  return {};
}

LinkDropTarget::LinkDropTarget(std::function<void(const Text&)> onLink)
    : m_onLink(std::move(onLink)) {}

HRESULT LinkDropTarget::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (::IsEqualIID(id, IID_IUnknown) || ::IsEqualIID(id, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG LinkDropTarget::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_references)); }

ULONG LinkDropTarget::Release() {
  const LONG left = ::InterlockedDecrement(&m_references);
  // After delete, only the local count is used; no member may be touched.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT LinkDropTarget::DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  // Stored because DragOver receives no data object to look at.
  m_hasLink = !LinkIn(data).empty();
  *effect = m_hasLink ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT LinkDropTarget::DragOver(DWORD, POINTL, DWORD* effect) {
  *effect = m_hasLink ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  return S_OK;
}

HRESULT LinkDropTarget::DragLeave() {
  m_hasLink = false;
  return S_OK;
}

HRESULT LinkDropTarget::Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) {
  m_hasLink = false;
  const Text link = LinkIn(data);
  *effect = link.empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  if (!link.empty()) m_onLink(link);
  return S_OK;
}

}  // namespace bf
