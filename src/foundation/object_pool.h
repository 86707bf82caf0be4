#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

template <typename T>
class ObjectPool;

/// Sole owner of a pooled record, which it gives back when it is reset or destroyed.
/// `T` may be incomplete wherever the record is not touched, and a handle converts to a handle of a
/// base class without forgetting the record's pool.
template <typename T>
class PoolPtr {
public:
    PoolPtr() = default;
    PoolPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
    PoolPtr(PoolPtr&& other) noexcept { take(other); }

    template <typename Derived>
        requires(!std::is_same_v<Derived, T> && std::is_convertible_v<Derived*, T*>)
    PoolPtr(PoolPtr<Derived>&& other) noexcept {  // NOLINT(google-explicit-constructor)
        take(other);
    }

    ~PoolPtr() { reset(); }

    PoolPtr& operator=(PoolPtr&& other) noexcept {
        // `other` may live inside the record held now, so that record goes last.
        PoolPtr incoming(std::move(other));
        const PoolPtr outgoing(std::move(*this));
        take(incoming);
        return *this;
    }

    /// Gives the record back and leaves the handle empty.
    void reset() noexcept {
        m_object = nullptr;
        if (void* record = std::exchange(m_record, nullptr)) {
            m_giveBack(record);
        }
    }

    T* get() const { return m_object; }
    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(std::nullptr_t) const { return m_object == nullptr; }

private:
    template <typename>
    friend class PoolPtr;
    friend class ObjectPool<T>;

    using GiveBack = void (*)(void* record);

    PoolPtr(T* object, GiveBack giveBack)
        : m_object(object), m_record(object), m_giveBack(giveBack) {}

    template <typename Other>
    void take(PoolPtr<Other>& other) {
        m_object = std::exchange(other.m_object, nullptr);
        m_record = std::exchange(other.m_record, nullptr);
        m_giveBack = other.m_giveBack;
    }

    T* m_object = nullptr;
    void* m_record = nullptr;  ///< The whole record, of which `m_object` may be a base.
    GiveBack m_giveBack = nullptr;
};

/// The part of an object pool that is the same for every record type: a locked stack of idle
/// records. Any thread may call it. It has no destructor, so it stays usable during process exit.
///
/// Under AddressSanitizer idle records are poisoned, and an idle record is rebuilt first, so that
/// it holds no heap memory: LeakSanitizer does not follow pointers out of poisoned memory, and
/// would report memory that a reset record keeps for its next use as leaked.
class PoolStorage {
public:
    using Construct = void* (*)();
    using Destruct = void (*)(void* record);
    using Rebuild = void (*)(void* record);

    static constexpr u32 kIdleLimit = 2000;

    constexpr PoolStorage(std::size_t recordBytes, Construct construct, Destruct destruct,
                          Rebuild rebuild)
        : m_recordBytes(recordBytes),
          m_construct(construct),
          m_destruct(destruct),
          m_rebuild(rebuild) {}

    void open(u32 typeId, u32 initialCount, u32 maxIdleCount);
    void close();

    /// The record returned last, else a new one; null while the pool is closed.
    void* take();

    /// Keeps a record that has been reset, or deletes it when the pool is full or closed.
    void put(void* record);

    u32 idleCount();

private:
    void* createRecord();
    void deleteRecord(void* record);
    void pushIdle(void* record);
    void* popIdle();

    const std::size_t m_recordBytes;
    const Construct m_construct;
    const Destruct m_destruct;
    const Rebuild m_rebuild;

    std::mutex m_mutex;
    void** m_idle = nullptr;  ///< `kIdleLimit` slots while open.
    u32 m_idleCount = 0;
    u32 m_maxIdleCount = 0;
    u32 m_typeId = 0;
};

/// The process-wide pool of `T` records. `T` has a default constructor and a `reset()` that makes
/// a used record like new. Records may be taken on one thread and given back on another. There is
/// no bound on the records in use, and without a pool they simply live on the heap.
template <typename T>
class ObjectPool {
public:
    ObjectPool() = delete;

    /// Makes `initialCount` records in advance. Does nothing when the pool exists.
    static void create(u32 typeId, u32 initialCount, u32 maxIdleCount) {
        storage().open(typeId, initialCount, maxIdleCount);
    }

    /// Deletes the idle records. Those in use are deleted when they come back.
    static void destroy() { storage().close(); }

    /// Never returns an empty handle.
    [[nodiscard]] static PoolPtr<T> acquire() {
        if (void* record = storage().take()) {
            return {static_cast<T*>(record), &release};
        }
        return {new T(), &destruct};
    }

    static u32 idleCount() { return storage().idleCount(); }

private:
    static void* construct() { return new T(); }
    static void destruct(void* record) { delete static_cast<T*>(record); }
    static void rebuild(void* record) {
        std::destroy_at(static_cast<T*>(record));
        std::construct_at(static_cast<T*>(record));
    }

    static void release(void* record) {
        static_cast<T*>(record)->reset();
        storage().put(record);
    }

    static PoolStorage& storage() {
        static constinit PoolStorage s_storage(sizeof(T), &construct, &destruct, &rebuild);
        return s_storage;
    }
};

}  // namespace VXMediaTrans
