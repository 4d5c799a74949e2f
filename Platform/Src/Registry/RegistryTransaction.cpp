/*
 * Runs registry reads and changes against the store inside one transaction, opened by the first
 * operation that needs it. Reads enter through Begin and changes through Writable, so later
 * operations join the transaction already open. Changes last only if the caller ends with Commit;
 * an object destroyed while still active rolls them back. A failed operation leaves the
 * transaction open, so the caller must decide whether to commit what came before it.
 */
#include "Registry.h"

#include "RegistryService.h"

namespace QelRegistry {

StoreTransaction::~StoreTransaction() {
  if (m_bActive) m_pStore->Rollback();
}

// Safe to repeat while active. m_bActive is set last, so a failed start leaves the destructor
// nothing to roll back and the next call tries again.
LSTATUS StoreTransaction::Begin() {
  if (m_bActive) return ERROR_SUCCESS;
  RegistryService& service = RegistryService::Instance();
  // The lock may still be held here, because neither a failed Begin nor Commit releases it.
  if (!m_lock.owns_lock()) m_lock = std::unique_lock<QelKernel::Mutex>(service.Mutex());
  service.Mutex().AssertHeld();  // by m_lock, until the transaction ends
  if (LSTATUS status = service.Store(m_pStore)) return status;
  // A read-only store is read in a read transaction; its writes fail one by one.
  if (LSTATUS status = m_pStore->IsReadOnly() ? m_pStore->BeginRead() : m_pStore->BeginWrite()) return status;
  m_bActive = true;
  return ERROR_SUCCESS;
}

// On a read-only store the refusal still leaves a read transaction open, which later reads use.
LSTATUS StoreTransaction::Writable() {
  if (LSTATUS status = Begin()) return status;
  return m_pStore->IsReadOnly() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LSTATUS StoreTransaction::Commit() {
  if (!m_bActive) return ERROR_SUCCESS;
  m_bActive = false;
  return m_pStore->Commit();
}

LSTATUS StoreTransaction::Open(KeyId from, const std::vector<std::u16string_view>& names, KeyRecord& key) {
  if (LSTATUS status = Begin()) return status;
  // The store finds the key by its whole path at once; its row then completes the record.
  KeyId id = 0;
  LSTATUS status = m_pStore->FindPath(from, names, id);
  // Filled apart from key, so the caller's record stays untouched when either step fails.
  KeyRecord found;
  if (status == ERROR_SUCCESS) status = m_pStore->GetKey(id, found);
  if (status == ERROR_SUCCESS) key = found;
  return status;
}

LSTATUS StoreTransaction::FindChild(KeyId parent, std::u16string_view name, KeyRecord& child) {
  if (LSTATUS status = Begin()) return status;
  return m_pStore->FindChild(parent, name, child);
}

LSTATUS StoreTransaction::CreateChild(KeyRecord& parent, std::u16string_view name, bool isVolatile, KeyRecord& child) {
  if (LSTATUS status = Writable()) return status;
  // A lasting child would outlive the volatile parent it hangs from.
  if (parent.isVolatile && !isVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
  return m_pStore->CreateChild(parent, name, isVolatile, u"", child);
}

LSTATUS StoreTransaction::KeyName(KeyId key, std::u16string& name) {
  if (LSTATUS status = Begin()) return status;
  return m_pStore->GetKeyName(key, name);
}

LSTATUS StoreTransaction::HasChildren(KeyId key, bool& hasChildren) {
  if (LSTATUS status = Begin()) return status;
  return m_pStore->HasChildren(key, hasChildren);
}

// Lists all the values just to test for one; hasValues means something only when the status is
// success.
LSTATUS StoreTransaction::HasValues(KeyId key, bool& hasValues) {
  if (LSTATUS status = Begin()) return status;
  std::vector<ValueEntry> values;
  LSTATUS status = m_pStore->ListValues(key, values);
  hasValues = !values.empty();
  return status;
}

LSTATUS StoreTransaction::DeleteTree(const KeyRecord& key) {
  if (LSTATUS status = Writable()) return status;
  if (IsRootId(key.id)) return ERROR_ACCESS_DENIED;
  KeyRecord doomed = key;
  if (LSTATUS status = m_pStore->DeleteTree(doomed, true)) return status;
  // The parent's row is read afresh for Touch. A failure from here on comes after the subtree was
  // deleted, so only a rollback restores it.
  KeyRecord parent;
  if (LSTATUS status = m_pStore->GetKey(key.parent, parent)) return status;
  return m_pStore->Touch(parent);
}

LSTATUS StoreTransaction::QueryValue(KeyId key, std::u16string_view name, DWORD& type, std::string& data) {
  if (LSTATUS status = Begin()) return status;
  ValueView value;
  if (LSTATUS status = m_pStore->QueryValue(key, name, value)) return status;
  type = value.type;
  data.assign(value.data);
  return ERROR_SUCCESS;
}

LSTATUS StoreTransaction::SetValue(KeyRecord& key, std::u16string_view name, DWORD type, const void* data, DWORD size) {
  if (LSTATUS status = Writable()) return status;
  return m_pStore->SetValue(key, name, type, static_cast<const BYTE*>(data), size);
}

LSTATUS StoreTransaction::DeleteValue(KeyRecord& key, std::u16string_view name) {
  if (LSTATUS status = Writable()) return status;
  return m_pStore->DeleteValue(key, name);
}

}  // namespace QelRegistry
