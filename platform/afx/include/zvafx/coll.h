// Arrays of the user programs: CArray and its named instances.
//
// Every array has the same five-word shape on 32-bit Windows: the class's
// table pointer, the element pointer, the element count, the capacity and
// the growth step (20 bytes). Library interfaces hand CPtrArray objects to
// outside clients, which read the element pointer and the count at offsets 4
// and 8, so the member order below is part of those interfaces.
//
// Index arguments out of range never write outside the array: GetAt on a bad
// index yields a default value, SetAt and RemoveAt ignore it; SetAtGrow and
// InsertAt grow the array as needed.
#pragma once

#include "zvafx/object.h"
#include "zvafx/str.h"

#include "zvafx/wintypes.h"

#include <cstdlib>
#include <new>
#include <utility>

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;
    CArray(const CArray& other) : CObject() { Copy(other); }
    CArray& operator=(const CArray& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }
    ~CArray() override { RemoveAll(); }

    INT_PTR GetSize() const { return m_nSize; }
    INT_PTR GetCount() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }
    INT_PTR GetUpperBound() const { return m_nSize - 1; }

    // Sets the element count (new elements are value-initialised) and, when
    // nGrowBy is not -1, the growth step.
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1)
    {
        if (nGrowBy >= 0)
            m_nGrowBy = static_cast<int>(nGrowBy);
        if (nNewSize <= 0) {
            RemoveAll();
            return;
        }
        if (nNewSize > m_nMaxSize)
            Reserve(Grown(nNewSize));
        for (INT_PTR i = m_nSize; i < nNewSize; ++i)
            new (&m_pData[i]) TYPE();
        for (INT_PTR i = nNewSize; i < m_nSize; ++i)
            m_pData[i].~TYPE();
        m_nSize = static_cast<int>(nNewSize);
    }

    void RemoveAll()
    {
        for (INT_PTR i = 0; i < m_nSize; ++i)
            m_pData[i].~TYPE();
        std::free(m_pData);
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
    }

    void FreeExtra()
    {
        if (m_nSize < m_nMaxSize)
            Reserve(m_nSize);
    }

    TYPE GetAt(INT_PTR nIndex) const
    {
        return (nIndex >= 0 && nIndex < m_nSize) ? m_pData[nIndex] : TYPE();
    }
    void SetAt(INT_PTR nIndex, ARG_TYPE newElement)
    {
        if (nIndex >= 0 && nIndex < m_nSize)
            m_pData[nIndex] = newElement;
    }
    // ElementAt and operator[] are for valid indices only (as in any array).
    TYPE& ElementAt(INT_PTR nIndex) { return m_pData[nIndex]; }
    const TYPE& ElementAt(INT_PTR nIndex) const { return m_pData[nIndex]; }
    TYPE& operator[](INT_PTR nIndex) { return m_pData[nIndex]; }
    const TYPE& operator[](INT_PTR nIndex) const { return m_pData[nIndex]; }
    TYPE* GetData() { return m_pData; }
    const TYPE* GetData() const { return m_pData; }

    void SetAtGrow(INT_PTR nIndex, ARG_TYPE newElement)
    {
        if (nIndex < 0)
            return;
        if (nIndex >= m_nSize) {
            TYPE copy(newElement);  // the argument may live in this array
            SetSize(nIndex + 1);
            m_pData[nIndex] = std::move(copy);
        } else {
            m_pData[nIndex] = newElement;
        }
    }

    INT_PTR Add(ARG_TYPE newElement)
    {
        INT_PTR n = m_nSize;
        SetAtGrow(n, newElement);
        return n;
    }

    INT_PTR Append(const CArray& src)
    {
        INT_PTR old = m_nSize;
        if (&src == this) {
            CArray copy(src);
            return Append(copy);
        }
        SetSize(m_nSize + src.m_nSize);
        for (INT_PTR i = 0; i < src.m_nSize; ++i)
            m_pData[old + i] = src.m_pData[i];
        return old;
    }

    void Copy(const CArray& src)
    {
        if (&src == this)
            return;
        SetSize(src.m_nSize);
        for (INT_PTR i = 0; i < src.m_nSize; ++i)
            m_pData[i] = src.m_pData[i];
    }

    void InsertAt(INT_PTR nIndex, ARG_TYPE newElement, INT_PTR nCount = 1)
    {
        if (nIndex < 0 || nCount <= 0)
            return;
        TYPE copy(newElement);
        if (nIndex >= m_nSize) {
            SetSize(nIndex + nCount);
        } else {
            INT_PTR old = m_nSize;
            SetSize(m_nSize + nCount);
            for (INT_PTR i = old - 1; i >= nIndex; --i)
                m_pData[i + nCount] = std::move(m_pData[i]);
        }
        for (INT_PTR i = 0; i < nCount; ++i)
            m_pData[nIndex + i] = copy;
    }

    void RemoveAt(INT_PTR nIndex, INT_PTR nCount = 1)
    {
        if (nIndex < 0 || nIndex >= m_nSize || nCount <= 0)
            return;
        if (nCount > m_nSize - nIndex)
            nCount = m_nSize - nIndex;
        for (INT_PTR i = nIndex; i + nCount < m_nSize; ++i)
            m_pData[i] = std::move(m_pData[i + nCount]);
        SetSize(m_nSize - nCount);
    }

protected:
    TYPE* m_pData = nullptr;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;

private:
    INT_PTR Grown(INT_PTR nNeeded) const
    {
        INT_PTR step = m_nGrowBy;
        if (step <= 0) {
            step = m_nSize / 8;
            step = step < 4 ? 4 : (step > 1024 ? 1024 : step);
        }
        INT_PTR n = m_nMaxSize + step;
        return n < nNeeded ? nNeeded : n;
    }

    void Reserve(INT_PTR nCapacity)
    {
        if (nCapacity <= 0) {
            RemoveAll();
            return;
        }
        TYPE* p = static_cast<TYPE*>(std::malloc(static_cast<size_t>(nCapacity) * sizeof(TYPE)));
        if (!p)
            throw std::bad_alloc();
        for (INT_PTR i = 0; i < m_nSize; ++i) {
            new (&p[i]) TYPE(std::move(m_pData[i]));
            m_pData[i].~TYPE();
        }
        std::free(m_pData);
        m_pData = p;
        m_nMaxSize = static_cast<int>(nCapacity);
    }
};

class CPtrArray : public CArray<void*, void*> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CWordArray : public CArray<WORD, WORD> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CStringArray : public CArray<CString, const char*> {
public:
    using CArray<CString, const char*>::Add;
    INT_PTR Add(const CString& s) { return CArray<CString, const char*>::Add(s.GetString()); }
};

// A typed view over CPtrArray for pointers to one class.
template <class BASE_CLASS, class TYPE>
class CTypedPtrArray : public BASE_CLASS {
public:
    TYPE GetAt(INT_PTR nIndex) const { return static_cast<TYPE>(BASE_CLASS::GetAt(nIndex)); }
    TYPE& ElementAt(INT_PTR nIndex) { return reinterpret_cast<TYPE&>(BASE_CLASS::ElementAt(nIndex)); }
    TYPE& operator[](INT_PTR nIndex) { return ElementAt(nIndex); }
    TYPE operator[](INT_PTR nIndex) const { return GetAt(nIndex); }
    INT_PTR Add(TYPE p) { return BASE_CLASS::Add(p); }
    void SetAt(INT_PTR nIndex, TYPE p) { BASE_CLASS::SetAt(nIndex, p); }
    void SetAtGrow(INT_PTR nIndex, TYPE p) { BASE_CLASS::SetAtGrow(nIndex, p); }
    void InsertAt(INT_PTR nIndex, TYPE p, INT_PTR nCount = 1) { BASE_CLASS::InsertAt(nIndex, p, nCount); }
};
