#pragma once

// Owners for WebKit's reference-counted boxed types, in the shape of those in
// gobject_ptr.h: adopt() takes over the reference a webkit_*_new returns,
// ref() adds one of its own. None of them is ever floating. Apart from
// gobject_ptr.h because only the web engine's module may include WebKit.

#include <webkit2/webkit2.h>

#include "platform/gtk/gobject_ptr.h"

namespace kesta::platform::gtk {

using WebKitUserScriptPtr =
    GRefPtr<WebKitUserScript, GRefs<WebKitUserScript, webkit_user_script_ref, webkit_user_script_ref,
                                    webkit_user_script_unref>>;
using WebKitUserContentFilterPtr =
    GRefPtr<WebKitUserContentFilter, GRefs<WebKitUserContentFilter, webkit_user_content_filter_ref,
                                           webkit_user_content_filter_ref, webkit_user_content_filter_unref>>;
using WebKitScriptMessageReplyPtr =
    GRefPtr<WebKitScriptMessageReply, GRefs<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                            webkit_script_message_reply_ref, webkit_script_message_reply_unref>>;

}  // namespace kesta::platform::gtk
